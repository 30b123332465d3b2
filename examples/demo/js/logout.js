// Ends the caller's session: its bearer token stops working at once.
const bearerToken = require('./bearer.js');

const token = bearerToken(request.params.authorization);
const closed = token ? run('session-close', {token}).RowsAffected : 0;
setResult({loggedOut: closed > 0});
