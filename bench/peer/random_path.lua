-- wrk script of the HTTP comparison in scripts/bench.sh: every request asks for
-- TEMPLATE with its %d replaced by a random whole number from 1 to MAX, so the
-- server and its peers read the same spread of rows.
--
--   wrk -s random_path.lua URL -- TEMPLATE MAX      e.g. -- /items/%d 10000

local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("thread_number", threads)
end

function init(args)
  template = args[1]
  max = tonumber(args[2])
  if template == nil or max == nil or max < 1 then
    error("usage: wrk -s random_path.lua URL -- TEMPLATE MAX")
  end
  -- Each thread has its own generator; give each its own sequence.
  math.randomseed(os.time() * 100 + thread_number)
end

function request()
  return wrk.format(nil, string.format(template, math.random(1, max)))
end
