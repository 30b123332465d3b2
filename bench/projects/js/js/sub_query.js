setResult(run('one-row', {id: 1}))
