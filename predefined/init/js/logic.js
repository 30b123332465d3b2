// Sample logic behind the REST resource /example. It shows what a script
// receives and answers with it; the comments below show how to run other
// queries of the project.
console.log('request: ' + JSON.stringify(request));
console.log('user: ' + JSON.stringify(user));
// The configuration may hold secrets: only its keys are logged.
console.log('config keys: ' + JSON.stringify(Object.keys(config || {})));

const params = request.params;
console.log('params: ' + JSON.stringify(params));

// Several queries, one after the other; each item answers {Data, Error}:
//
// const results = multiRun([
//   {query: 'some-select', params: {id: 1}},
//   {query: 'some-insert', params: {name: 'new'}},
// ]);
//
// Queries sharing one database transaction:
//
// const tx = transaction('sample-database-connection');
// try {
//   tx.run('some-insert', {name: 'first'});
//   tx.run('some-insert', {name: 'second'});
//   tx.commit();
// } catch (e) {
//   tx.rollback();
//   throw {error: 'the inserts were rolled back: ' + e};
// }

setStatusCode(200);
setResult({message: 'hello from logic.js', login: params.login, loggedIn: user !== null});
