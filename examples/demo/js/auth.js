// Who is calling: a bearer token, or the login page's cookie, naming an open
// session (js/session_token.js). Without one the script sets no result and
// the request stays anonymous.
const sessionToken = require('./session_token.js');

const token = sessionToken(request.params);
if (token) {
  const session = run('session-user', {token});
  if (session && session.id) {
    setResult({user: {id: session.id, username: session.username}, permissions: session.roles});
  }
}
