-- cloud.rank / cloud.docs / cloud.blobs / cloud.counter: a game's named data
-- (rankings, document and blob collections, counters) on top of cloud.get,
-- which reads with the game key, and account.*, which acts as the player.
-- Every callback takes (result, err): err is nil on success, otherwise a
-- table { code = ..., message = ..., status = ... }.
local cloud = cloud
local type, tostring, pairs, ipairs, error, setmetatable = type, tostring, pairs, ipairs, error, setmetatable
local sort, concat = table.sort, table.concat
local format, byte, gsub = string.format, string.byte, string.gsub
local floor, huge = math.floor, math.huge

-- Every byte but the unreserved ones as %XX.
local function enc(v)
  return (gsub(tostring(v), "[^A-Za-z0-9%-_%.~]", function(c)
    return format("%%%02X", byte(c))
  end))
end

local function query(opts)
  local keys = {}
  for k, v in pairs(opts) do
    if v ~= nil then keys[#keys + 1] = tostring(k) end
  end
  if #keys == 0 then return "" end
  sort(keys)
  local parts = {}
  for i, k in ipairs(keys) do
    parts[i] = enc(k) .. "=" .. enc(opts[k])
  end
  return "?" .. concat(parts, "&")
end

local function game()
  local g = cloud.game()
  if g == nil then
    error("this project is not connected to Vexmora Cloud, so it has no game to name. Connect it in ⚙ Settings ▸ Networked", 0)
  end
  return enc(g)
end

local function accepting(list)
  local set = {}
  for _, k in ipairs(list) do set[k] = true end
  sort(list)
  return { set = set, text = concat(list, ", ") }
end

-- (opts, cb), (cb) or nothing; the options checked against `accepted`.
local function split(name, accepted, opts, cb)
  if type(opts) == "function" and cb == nil then
    opts, cb = nil, opts
  end
  if opts ~= nil and type(opts) ~= "table" then
    error(name .. ": the options are a table, like { limit = 25 }", 0)
  end
  if opts ~= nil then
    for k in pairs(opts) do
      if not accepted.set[k] then
        error(name .. ": no option '" .. tostring(k) .. "' (accepted: " .. accepted.text .. ")", 0)
      end
    end
  end
  return opts or {}, cb
end

local function answer(cb, raw)
  return function(res)
    if cb == nil then return end
    if res.ok then
      if raw then cb(res.body, nil) else cb(res.json, nil) end
      return
    end
    local j = res.json
    local code
    if type(j) == "table" and type(j.error) == "string" then
      code = j.error
    elseif (res.status or 0) > 0 then
      code = "http_" .. tostring(res.status)
    else
      code = "network"
    end
    local message
    if type(j) == "table" then
      message = j.message
      if message == nil then message = j.error_description end
    end
    if type(message) ~= "string" then message = res.error or code end
    cb(nil, { code = code, message = message, status = res.status })
  end
end

local function name_arg(call, name, example)
  if type(name) ~= "string" or name == "" then
    error(call .. " takes a name, like " .. example, 0)
  end
  return name
end

local function key_arg(call, key)
  if type(key) ~= "string" and type(key) ~= "number" then
    error(call .. ": the key is a string", 0)
  end
  return enc(key)
end

local function player_id(call)
  local p = account.player()
  if p == nil or p.id == nil then
    error(call .. " needs a signed-in player (account.signIn())", 0)
  end
  return p.id
end

-- Rankings.
local Rank = {}
Rank.__index = Rank
local page_keys = accepting({ "limit", "offset", "around", "player", "sort" })
local submit_keys = accepting({ "meta", "blob" })

function Rank:path()
  return "/games/" .. game() .. "/rank/" .. enc(self.board)
end

function Rank:page(opts, cb)
  opts, cb = split("rank:page", page_keys, opts, cb)
  cloud.get(self:path() .. query(opts), answer(cb))
end

function Rank:submit(value, opts, cb)
  if type(value) ~= "number" or value ~= value or value == huge or value == -huge then
    error("rank:submit: the value is a finite number", 0)
  end
  opts, cb = split("rank:submit", submit_keys, opts, cb)
  account.post(self:path(), { value = value, meta = opts.meta, blob = opts.blob }, answer(cb))
end

function Rank:remove(player, cb)
  if type(player) == "function" and cb == nil then
    player, cb = nil, player
  end
  if player == nil then player = player_id("rank:remove") end
  account.delete(self:path() .. "/" .. enc(player), answer(cb))
end

function cloud.rank(board)
  return setmetatable({ board = name_arg("cloud.rank", board, '"laps" or "laps:canyon"') }, Rank)
end

-- Document and blob collections.
local Docs, Blobs = {}, {}
Docs.__index, Blobs.__index = Docs, Blobs
local list_keys = accepting({ "prefix", "owner", "sort", "after", "limit" })
local put_keys = accepting({ "ifVersion" })
local collection_keys = accepting({ "private" })

local function base(self)
  return "/games/" .. game() .. "/" .. self.kind .. "/" .. enc(self.name)
end

local function read(self, path, cb, raw)
  if self.private then
    account.get(path, answer(cb, raw))
  else
    cloud.get(path, answer(cb, raw))
  end
end

local function list(self, opts, cb)
  opts, cb = split(self.kind == "data" and "docs:list" or "blobs:list", list_keys, opts, cb)
  read(self, base(self) .. query(opts), cb, false)
end

local function remove(self, key, cb)
  local call = self.kind == "data" and "docs:delete" or "blobs:delete"
  account.delete(base(self) .. "/" .. key_arg(call, key), answer(cb))
end

Docs.list, Blobs.list = list, list
Docs.delete, Blobs.delete = remove, remove

function Docs:get(key, cb)
  read(self, base(self) .. "/" .. key_arg("docs:get", key), cb, false)
end

function Docs:put(key, data, opts, cb)
  local k = key_arg("docs:put", key)
  opts, cb = split("docs:put", put_keys, opts, cb)
  account.put(base(self) .. "/" .. k, { data = data, if_version = opts.ifVersion }, answer(cb))
end

function Blobs:get(key, cb)
  read(self, base(self) .. "/" .. key_arg("blobs:get", key), cb, true)
end

function Blobs:put(key, bytes, opts, cb)
  local k = key_arg("blobs:put", key)
  if type(bytes) ~= "string" then
    error("blobs:put: a blob is bytes: pass a string (a file's contents, a picture's res.body)", 0)
  end
  opts, cb = split("blobs:put", put_keys, opts, cb)
  account.put(base(self) .. "/" .. k .. query({ if_version = opts.ifVersion }), bytes, answer(cb))
end

local function collection(call, kind, mt, name, opts)
  name_arg(call, name, '"stages"')
  opts = split(call, collection_keys, opts, nil)
  return setmetatable({ name = name, kind = kind, private = opts.private == true }, mt)
end

function cloud.docs(name, opts)
  return collection("cloud.docs", "data", Docs, name, opts)
end

function cloud.blobs(name, opts)
  return collection("cloud.blobs", "blobs", Blobs, name, opts)
end

-- Counters.
local Counter = {}
Counter.__index = Counter
local top_keys = accepting({ "prefix", "sort", "limit" })

function Counter:path()
  return "/games/" .. game() .. "/count/" .. enc(self.name)
end

function Counter:add(key, n, cb)
  local k = key_arg("counter:add", key)
  if type(n) == "function" and cb == nil then
    n, cb = nil, n
  end
  if n == nil then n = 1 end
  if type(n) ~= "number" or n ~= floor(n) then
    error("counter:add: the amount is a whole number", 0)
  end
  account.post(self:path() .. "/" .. k, { add = n }, answer(cb))
end

function Counter:get(key, cb)
  cloud.get(self:path() .. "/" .. key_arg("counter:get", key), answer(cb))
end

function Counter:top(opts, cb)
  opts, cb = split("counter:top", top_keys, opts, cb)
  cloud.get(self:path() .. query(opts), answer(cb))
end

function cloud.counter(name)
  return setmetatable({ name = name_arg("cloud.counter", name, '"installs"') }, Counter)
end

-- The handles' metatables, for the host to make read-only to scripts.
return Rank, Docs, Blobs, Counter
