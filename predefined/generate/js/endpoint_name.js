// The logic of js-endpoint_name: with an id it renames that row, without one
// it adds a row, through the SQL queries of this endpoint.
console.log('request: ' + JSON.stringify(request));
console.log('user: ' + JSON.stringify(user));
// The configuration may hold secrets: only its keys are logged.
console.log('config keys: ' + JSON.stringify(Object.keys(config || {})));

const {id, name} = request.params;
let output;
if (id !== null) {
  output = run('sql-endpoint_name-update', {id: id, name: name});
} else {
  output = run('sql-endpoint_name-insert', {name: name});
}

// Several queries, one after the other; each item answers {Data, Error}:
//
// const results = multiRun([
//   {query: 'sql-endpoint_name-select', params: {id: 1}},
//   {query: 'sql-endpoint_name-select', params: {id: 2}},
// ]);
//
// Inserts sharing one transaction:
//
// const tx = transaction('sample-database-connection');
// try {
//   tx.run('sql-endpoint_name-insert', {name: 'first'});
//   tx.run('sql-endpoint_name-insert', {name: 'second'});
//   tx.commit();
// } catch (e) {
//   tx.rollback();
//   throw {error: 'the inserts were rolled back: ' + e};
// }

setStatusCode(200);
setResult(output);
