// Validates one OpenAPI document (YAML or JSON): the OpenAPI 3 schema through
// swagger-parser, then the rules about parameters that the schema cannot
// express (every `{name}` of a path is a required path parameter of each of
// its operations, no other path parameter, no parameter listed twice).
// Exit 0 when valid; 1 with the reasons on stderr.
//
//   node validate.js <file>
"use strict";
const SwaggerParser = require("@apidevtools/swagger-parser");

const kMethods = ["get", "put", "post", "delete", "options", "head", "patch", "trace"];

function parameterFaults(api) {
  const faults = [];
  for (const [path, item] of Object.entries(api.paths || {})) {
    const variables = [...path.matchAll(/\{([^}]+)\}/g)].map((m) => m[1]);
    for (const method of kMethods) {
      const op = item[method];
      if (!op) continue;
      const where = `${method} ${path}`;
      const params = [...(item.parameters || []), ...(op.parameters || [])];
      const seen = new Set();
      for (const p of params) {
        const key = `${p.in}:${p.name}`;
        if (seen.has(key)) faults.push(`${where}: parameter ${key} is listed twice`);
        seen.add(key);
        if (p.in === "path" && !variables.includes(p.name)) {
          faults.push(`${where}: path parameter ${p.name} is not in the path`);
        }
        if (p.in === "path" && p.required !== true) faults.push(`${where}: path parameter ${p.name} is not required`);
      }
      for (const v of variables) {
        if (!seen.has(`path:${v}`)) faults.push(`${where}: {${v}} has no path parameter`);
      }
    }
  }
  return faults;
}

const file = process.argv[2];
if (!file) {
  console.error("usage: node validate.js <file>");
  process.exit(2);
}
SwaggerParser.validate(file)
  .then((api) => {
    const faults = parameterFaults(api);
    if (faults.length > 0) {
      console.error(faults.join("\n"));
      process.exit(1);
    }
    console.log(`valid: OpenAPI ${api.openapi}, ${Object.keys(api.paths || {}).length} paths`);
  })
  .catch((err) => {
    console.error(err.message);
    process.exit(1);
  });
