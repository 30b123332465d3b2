// Decides who is calling; config.json names this query in quillmar.auth.query,
// so it runs before every request. A result {user: {...}, permissions: [...]}
// logs the caller in; without a result the request stays anonymous.
//
// This sample accepts the token set as someToken in config.json (or in the
// variable CONFIG_SOMETOKEN). With the empty default nobody is logged in.
const {token, login} = request.params;

if (config.someToken && token === config.someToken && login) {
  setResult({user: {login: login}, permissions: ['admin']});
}
