// Ends the caller's session: its bearer token stops working at once.
const match = /^Bearer\s+([0-9a-f]{64})$/i.exec(request.params.authorization || '');
const closed = match ? run('session-close', {token: match[1].toLowerCase()}).RowsAffected : 0;
setResult({loggedOut: closed > 0});
