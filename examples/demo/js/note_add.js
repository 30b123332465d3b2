// Adds one note, then tells the queue: the note-created consumer records it.
const note = {title: request.params.title};
if (request.params.body != null) note.body = request.params.body;
const added = run('note-create', note);
run('note-created-publish', {title: note.title});
setResult(added);
