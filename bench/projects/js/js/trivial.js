setResult({ok: true, n: 1})
