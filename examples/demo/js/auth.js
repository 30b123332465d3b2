// Who is calling: "Authorization: Bearer <token>" names an open session.
// Without one the script sets no result and the request stays anonymous.
const bearerToken = require('./bearer.js');

const token = bearerToken(request.params.authorization);
if (token) {
  const session = run('session-user', {token});
  if (session && session.id) {
    setResult({user: {id: session.id, username: session.username}, permissions: session.roles});
  }
}
