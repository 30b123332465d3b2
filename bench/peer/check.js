'use strict';
// Checks one answer of the HTTP comparison in scripts/bench.sh before it is measured,
// so that a server answering the wrong thing stops the run instead of being timed.
//
//   node check.js KIND [SAME_AS] BODY
//
// KIND is the shape BODY (a file) must have:
//   trivial  {ok: true, n: 1}
//   item     the row of /items/42: id 42, name, price and created as a date-time record
//   page     the answer of /items?page=3&limit=50 over the 10,000 seeded rows
//   rest     the answer of /rest/data: {statusCode: 200, headers, bodyJson}, headers
//            holding lists of texts (a JSON content type among them), bodyJson the
//            object that bench_upstream answers
//   rest_body  that object itself: id 42, ok true (bench_upstream's own answer)
// With SAME_AS (another answer's file) BODY must also be the same JSON value, so a
// peer answers exactly what the server answered. Exit status 0 when it holds;
// otherwise 1 with the reason on standard error.
const fs = require('node:fs');
const util = require('node:util');

const dateTimeKeys = ['date', 'datetime', 'day', 'hour', 'milli', 'minute', 'month', 'second', 'year'];

function rowProblem(row, id) {
  if (row === null || typeof row !== 'object' || Array.isArray(row)) return 'a row is not an object';
  const keys = Object.keys(row).sort().join(',');
  if (keys !== 'created,id,name,price') return `a row has the keys ${keys}, not created,id,name,price`;
  if (row.id !== id) return `the row has id ${JSON.stringify(row.id)}, not ${id}`;
  if (typeof row.name !== 'string' || typeof row.price !== 'number') return 'name is not a text or price not a number';
  const created = row.created;
  if (created === null || typeof created !== 'object') return 'created is not a date-time record';
  const createdKeys = Object.keys(created).sort().join(',');
  if (createdKeys !== dateTimeKeys.join(',')) return `created has the keys ${createdKeys}`;
  return null;
}

const checks = {
  trivial(body) {
    return util.isDeepStrictEqual(body, { ok: true, n: 1 }) ? null : 'not {"ok":true,"n":1}';
  },
  item(body) {
    return rowProblem(body, 42);
  },
  page(body) {
    if (body === null || typeof body !== 'object') return 'not an object';
    const keys = Object.keys(body).sort().join(',');
    if (keys !== 'count,page,pages,results') return `the keys are ${keys}, not count,page,pages,results`;
    if (body.count !== 10000 || body.pages !== 200 || body.page !== 3) {
      return `count ${body.count}, pages ${body.pages}, page ${body.page}; expected 10000, 200, 3`;
    }
    if (!Array.isArray(body.results) || body.results.length !== 50) return 'results is not a list of 50 rows';
    for (let i = 0; i < body.results.length; i++) {
      const problem = rowProblem(body.results[i], 101 + i);
      if (problem) return `results[${i}]: ${problem}`;
    }
    return null;
  },
  rest_body(body) {
    if (body === null || typeof body !== 'object' || body.id !== 42 || body.ok !== true) {
      return `not the service's object: ${JSON.stringify(body)}`;
    }
    return null;
  },
  rest(body) {
    if (body === null || typeof body !== 'object') return 'not an object';
    const keys = Object.keys(body).sort().join(',');
    if (keys !== 'bodyJson,headers,statusCode') return `the keys are ${keys}, not bodyJson,headers,statusCode`;
    if (body.statusCode !== 200) return `statusCode ${body.statusCode}, not 200`;
    const headers = body.headers;
    if (headers === null || typeof headers !== 'object') return 'headers is not an object';
    for (const [name, values] of Object.entries(headers)) {
      if (!Array.isArray(values) || values.some((v) => typeof v !== 'string')) return `header ${name} is not a list of texts`;
    }
    if (!util.isDeepStrictEqual(headers['Content-Type'], ['application/json'])) return 'no JSON Content-Type header';
    const problem = checks.rest_body(body.bodyJson);
    return problem ? `bodyJson: ${problem}` : null;
  },
};

function readJson(file) {
  const text = fs.readFileSync(file, 'utf8');
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(`not JSON: ${text.slice(0, 200)}`);
  }
}

const args = process.argv.slice(2);
const [kind, bodyFile, sameAsFile] = args.length === 3 ? [args[0], args[2], args[1]] : args;
if (!checks[kind] || !bodyFile || args.length > 3) {
  process.stderr.write('usage: node check.js trivial|item|page|rest|rest_body [SAME_AS] BODY\n');
  process.exit(2);
}
try {
  const body = readJson(bodyFile);
  let problem = checks[kind](body);
  if (!problem && sameAsFile && !util.isDeepStrictEqual(body, readJson(sameAsFile))) {
    problem = 'a different JSON value from the server\'s answer to the same request';
  }
  if (problem) throw new Error(problem);
} catch (err) {
  process.stderr.write(`${err.message}\n`);
  process.exit(1);
}
