// Adds several notes at once: all of them, or none when one is refused.
const notes = request.params.notes;
if (!Array.isArray(notes) || notes.length === 0 || notes.length > 100) {
  setStatusCode(400);
  setErrorResult({message: 'notes must be a list of 1 to 100 notes'});
} else {
  const tx = transaction('demo-db');
  let outcomes;
  try {
    // Inside a transaction the items run one after another, in order.
    outcomes = tx.runMulti(notes.map(note => ({query: 'note-create', params: note})));
  } catch (e) {
    tx.rollback();
    throw e;
  }
  const failed = outcomes.flatMap((o, index) => (o.Error ? [{index, error: o.Error}] : []));
  if (failed.length > 0) {
    tx.rollback();
    setStatusCode(400);
    setErrorResult({message: 'no note was added', failed});
  } else {
    tx.commit();
    setStatusCode(201);
    setResult({added: outcomes.length});
  }
}
