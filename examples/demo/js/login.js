// Exchanges a username and password for a bearer token valid for twelve hours.
// The check and the new session share one transaction, so a failed login
// leaves nothing behind.
const {username, password} = request.params;
setHeader('Cache-Control', 'no-store');

if (typeof username !== 'string' || typeof password !== 'string') {
  setStatusCode(400);
  setErrorResult({message: 'username and password must be texts'});
} else {
  const tx = transaction('demo-db');
  try {
    const found = tx.run('login-check', {username, password});
    if (found && found.id) {
      const session = tx.run('session-open', {userId: found.id});
      tx.run('user-touch', {userId: found.id});
      tx.commit();
      setResult({token: session.token, tokenType: 'Bearer', expiresAt: session.expiresAt});
    } else {
      tx.rollback();
      setStatusCode(401);
      setErrorResult({message: 'wrong username or password'});
    }
  } catch (e) {
    tx.rollback();
    throw e;
  }
}
