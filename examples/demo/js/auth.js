// Who is calling: "Authorization: Bearer <token>" names an open session.
// Without one the script sets no result and the request stays anonymous.
const match = /^Bearer\s+([0-9a-f]{64})$/i.exec(request.params.authorization || '');
if (match) {
  const session = run('session-user', {token: match[1].toLowerCase()});
  if (session && session.id) {
    setResult({user: {id: session.id, username: session.username}, permissions: session.roles});
  }
}
