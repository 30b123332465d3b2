// The session token of a request: the "Authorization: Bearer <token>" header,
// else the cookie that the login page (static/index.html) sets for the admin
// panel, whose pages are plain navigations and cannot send the header. The
// cookie counts only on requests the browser marks as coming from this site
// (it is SameSite=Strict already; Sec-Fetch-Site guards older subdomains).
const bearerToken = require('./bearer.js');

const kToken = /^[0-9a-f]{64}$/;

module.exports = function sessionToken(params) {
  const bearer = bearerToken(params.authorization);
  if (bearer) return bearer;
  const site = params.secFetchSite || '';
  if (site !== '' && site !== 'same-origin' && site !== 'none') return null;
  const cookie = typeof params.demoToken === 'string' ? params.demoToken.toLowerCase() : '';
  return kToken.test(cookie) ? cookie : null;
};
