// Saves the form of the page crud_name-crud: a row with an id is updated,
// one without is added.
const {id, name} = request.params;
let output;
if (id !== null && id !== '') {
  output = run('crud_name-update', {id: id, name: name});
} else {
  output = run('crud_name-insert', {name: name});
}
setStatusCode(200);
setResult(output);
