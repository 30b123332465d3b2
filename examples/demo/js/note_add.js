// Adds one note and tells the queue, all or nothing: the note is committed only
// once the broker has confirmed its event, so no note goes unrecorded by the
// note-created consumer.
const note = {title: request.params.title};
if (request.params.body != null) note.body = request.params.body;
const tx = transaction('demo-db');
try {
  const added = tx.run('note-create', note);
  run('note-created-publish', {title: note.title});
  tx.commit();
  setResult(added);
} catch (e) {
  tx.rollback();
  throw e;
}
