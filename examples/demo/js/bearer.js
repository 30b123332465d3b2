// The session token of an "Authorization: Bearer <token>" header, or null.
module.exports = function bearerToken(header) {
  const match = /^Bearer\s+([0-9a-f]{64})$/i.exec(header || '');
  return match ? match[1].toLowerCase() : null;
};
