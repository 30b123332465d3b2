// Composes the SQL of sql-endpoint_name-query-builder from the request.
// With a name and an id it renames that row; otherwise it answers one page of
// rows, filtered by id when one is given. Only the builder's parameters are
// bound: copy what the SQL needs into setParams.
const {id, name, page, limit} = request.params;

if (id !== null && name !== null) {
  setQueryExec('UPDATE endpoint_name_lower_camel_cased_ SET name = :name WHERE id = :id');
  setParams({id: id, name: name});
} else {
  const where = id !== null ? ' WHERE id = :id' : '';
  setQuery('SELECT id, name FROM endpoint_name_lower_camel_cased_' + where + ' ORDER BY id LIMIT :limit OFFSET :offset');
  setCountQuery('SELECT COUNT(*) FROM endpoint_name_lower_camel_cased_' + where);
  const params = {page: page, limit: limit};
  if (id !== null) params.id = id;
  setParams(params);
}
