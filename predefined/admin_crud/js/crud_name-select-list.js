// One page of the rows of table_name for the page crud_name-crud, filtered
// by a part of the name when a search text is given.
const search = request.params.search;
const params = {page: Number(request.params.page) || 1, limit: Number(request.params.limit) || 10};
let where = '';
if (search) {
  where = ' WHERE LOWER(name) LIKE LOWER(:search)';
  params.search = '%' + search + '%';
}
setQuery('SELECT id, name FROM table_name' + where + ' ORDER BY id LIMIT :limit OFFSET :offset');
setCountQuery('SELECT COUNT(*) FROM table_name' + where);
setParams(params);
