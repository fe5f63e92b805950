#!/usr/bin/env python3
"""Generates valid Luau programs for the differential check of the Luau layer.

gen(seed) gives one program: a few snippets, each printing what it computes
(numbers, strings, errors caught with pcall), never an address, a time or a
random number, and never the order of a hash walk. The same seed always gives
the same program.
"""
import random

NUMS = ['0', '1', '-1', '2', '3', '-3', '7', '-7', '10', '0.5', '-0.5', '2.5', '-2.5', '1.5', '1e15', '-1e15',
        '1e300', '2^53', '-2^53', 'math.huge', '-math.huge', '0.1', '1/3', '-0', '255', '1e-7', '123456789']
STRS = ["''", "'a'", "'abc'", "'hello world'", "'10'", "'-3.5'", "'0x1F'", "' 7 '", "'1e3'", "'x y z'",
        "'aaa'", "'%d'", "'a.b.c'", "'\\n'", "'12abc'", "'inf'", "'nan'"]
PATS = ["'a'", "'%a+'", "'%d+'", "'(%w+)'", "'.'", "''", "'^a'", "'b$'", "'[abc]'", "'%s'", "'(a)(b)'", "'x*'",
        "'%.'", "'()'", "'[^a]+'", "'a-'", "'%w-'"]
FMTS = ["'%d'", "'%5d'", "'%-5d|'", "'%05.1f'", "'%.3f'", "'%g'", "'%x'", "'%s'", "'%q'", "'%10s|'", "'%.0f'",
        "'%e'", "'%i'", "'%%'", "'%c'", "'%*'", "'%.2s'", "'%+d'", "'%o'"]
OPS = ['+', '-', '*', '/', '//', '%', '^']
WHOLE = ['0', '1', '-1', '7', '-7', '65', '255', '-255', '2^40', '-2^40', '123456789', '2^53']


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.n = 0

    def pick(self, xs):
        return self.r.choice(xs)

    def name(self):
        self.n += 1
        return 'v%d' % self.n

    def num(self, depth=0):
        r = self.r.random()
        if depth > 2 or r < 0.5:
            return self.pick(NUMS)
        if r < 0.8:
            return '(%s %s %s)' % (self.num(depth + 1), self.pick(OPS), self.num(depth + 1))
        if r < 0.9:
            return '(- %s)' % self.num(depth + 1)
        return 'math.%s(%s)' % (self.pick(['floor', 'ceil', 'abs', 'sqrt', 'sign', 'round']), self.num(depth + 1))

    def val(self):
        r = self.r.random()
        if r < 0.45:
            return self.num()
        if r < 0.8:
            return self.pick(STRS)
        return self.pick(['nil', 'true', 'false'])

    # -- snippets: each returns lines of Luau
    def s_arith(self):
        return ['print(pcall(function() return %s end))' % self.num() for _ in range(self.r.randint(1, 3))]

    def s_mixed_arith(self):
        a, b = self.val(), self.val()
        op = self.pick(OPS + ['..', '<', '<=', '==', '~='])
        return ['print(pcall(function() local a, b = %s, %s return a %s b end))' % (a, b, op)]

    def s_tostring_tonumber(self):
        out = []
        for _ in range(self.r.randint(1, 3)):
            if self.r.random() < 0.5:
                out.append('print(tostring(%s), tonumber(%s))' % (self.num(), self.pick(STRS)))
            else:
                base = self.pick(['2', '8', '10', '16', '36'])
                out.append("print(tonumber(%s, %s), tonumber('%s'))" % (self.pick(["'101'", "'ff'", "'z'", "'17'", "' 11 '", "'-7'"]), base,
                                                                       self.pick(['0x10', '1e2', '  5', '5.', '.5', '1e', '0b1', '1_0'])))
        return out

    def s_varargs(self):
        f = self.name()
        args = ', '.join(self.val() for _ in range(self.r.randint(0, 4)))
        body = self.pick([
            "return select('#', ...), ...",
            "local t = {...} return #t, t[1], select('#', ...)",
            "local t = table.pack(...) return t.n, table.unpack(t, 1, t.n)",
            "return select(-1, ...)" if args else "return select('#', ...)",
            "return (...)",
            "local a, b = ... return b, a",
            "return pcall(...)",
            "return 'x' .. tostring(...)",
            "local t = {n = select('#', ...), ...} return t.n, #t",
            "return select(2, ...)",
        ])
        return ['local function %s(...) %s end' % (f, body), 'print(pcall(%s%s))' % (f, ', ' + args if args else '')]

    def s_multret(self):
        f = self.name()
        k = self.r.randint(0, 3)
        vals = ', '.join(self.val() for _ in range(k))
        use = self.pick([
            'print(%s())', 'print(%s(), 1)', 'print((%s()))', 'print(#{%s()})', 'print(#{%s(), %s()})',
            'print(select(\'#\', %s()))', 'local t = {%s()} print(#t, t[1])', "print('a' .. tostring((%s())))",
            'print(math.max(0, %s() or 0))',
        ])
        line = use.replace('%s', f)
        return ['local function %s() return %s end' % (f, vals), 'print(pcall(function() %s end))' % line.replace('print(', 'print(', 1)]

    def s_errors(self):
        v = self.val()
        lvl = self.pick(['', ', 0', ', 1', ', 2'])
        kind = self.pick(['pcall', 'xpcall', 'nested'])
        f = self.name()
        lines = ['local function %s() error(%s%s) end' % (f, v if self.r.random() < 0.3 else "'boom'", lvl)]
        if kind == 'pcall':
            lines.append('print(pcall(%s))' % f)
        elif kind == 'xpcall':
            lines.append("print(xpcall(%s, function(e) return 'handled: ' .. tostring(e) end))" % f)
        else:
            lines.append('print(pcall(function() local ok, e = pcall(%s) error(e, 0) end))' % f)
        return lines

    def s_runtime_errors(self):
        e = self.pick(['local t = nil return t.x', 'return 1 + {}', "return 'a' < 1", 'return #nil', 'local f return f()',
                       "return ('x'):bad()", 'return {} .. 1', 'local t = {} t[nil] = 1', 'return -{}',
                       'return math.floor("x")', "return string.rep('x', -1)", 'return ({})()', "return string.sub()",
                       'return 1 < nil', "local t = setmetatable({}, {__index = function(t, k) error('no ' .. k) end}) return t.foo"])
        return ['print(pcall(function() %s end))' % e]

    def s_strings(self):
        out = []
        for _ in range(self.r.randint(1, 3)):
            s = self.pick(STRS)
            i, j = self.pick(['1', '2', '-1', '0', '5', '-10', '100']), self.pick(['1', '-1', '3', '0', '10', '-3'])
            c = self.pick([
                'string.sub(%s, %s, %s)' % (s, i, j), 'string.rep(%s, %s)' % (s, self.pick(['0', '1', '3'])),
                'string.rep(%s, 2, %s)' % (s, self.pick(["','", "''"])), 'string.find(%s, %s, %s)' % (s, self.pick(PATS), i),
                'string.find(%s, %s, %s, true)' % (s, self.pick(PATS), i), 'string.match(%s, %s, %s)' % (s, self.pick(PATS), i),
                'string.gsub(%s, %s, %s)' % (s, self.pick(PATS), self.pick(["'X'", "'%0%0'", "'%1'", "{a = 'A'}", 'string.upper'])),
                'string.gsub(%s, %s, %s, %s)' % (s, self.pick(PATS), "'-'", self.pick(['0', '1', '2'])),
                'string.byte(%s, %s, %s)' % (s, i, j), 'string.len(%s)' % s, 'string.upper(%s)' % s, 'string.reverse(%s)' % s,
                '#%s' % s, 'string.format(%s, %s)' % (self.pick(["'%s'", "'%q'", "'%5s|'", "'%-4s|'", "'%.2s'"]), self.pick(STRS)), '(%s):len()' % s,
                "table.concat(string.split(%s, ' '), '|')" % s,
            ])
            out.append('print(pcall(function() return %s end))' % c)
        return out

    def s_format(self):
        out = []
        for _ in range(self.r.randint(1, 3)):
            f = self.pick(FMTS)
            # the layer refuses a fraction where a whole number is formatted
            # (a difference of its own, in its README)
            conv = next((c for c in f if c.isalpha() or c == '*'), '')
            arg = self.pick(WHOLE) if conv in 'dioxXuc' else self.num()
            out.append('print(pcall(string.format, %s, %s))' % (f, arg))
        return out

    def s_compound(self):
        x = self.name()
        lines = ['local %s = %s' % (x, self.num())]
        for _ in range(self.r.randint(1, 4)):
            lines.append('%s %s= %s' % (x, self.pick(['+', '-', '*', '/', '//', '%', '^']), self.pick(NUMS)))
        lines.append('print(%s)' % x)
        t = self.name()
        lines.append("local %s = {a = 1, s = 'q'} %s.a += 2 %s.s ..= 'r' %s['a'] *= 3 print(%s.a, %s.s)" % (t, t, t, t, t, t))
        return lines

    def s_ifexpr(self):
        c = self.pick(['true', 'false', 'nil', '1 < 2', '0', "''"])
        return ['print(if %s then %s elseif %s then %s else %s)' % (c, self.val(), self.pick(['true', 'false']), self.val(), self.val())]

    def s_interp(self):
        return ['print(`%s {%s} and {%s}`)' % (self.pick(['val', 'x', '']), self.val(), self.num())]

    def s_iteration(self):
        t = self.name()
        items = ', '.join(self.pick(NUMS + STRS) for _ in range(self.r.randint(0, 5)))
        form = self.pick(['for i, v in %s do', 'for i, v in ipairs(%s) do', 'for i, v in next, %s do'])
        lines = ['local %s = {%s}' % (t, items), "local acc = ''"]
        lines.append((form % t) + " acc ..= tostring(i) .. '=' .. tostring(v) .. ';' end")
        lines.append('print(acc, #%s)' % t)
        return lines

    def s_closures(self):
        fs = self.name()
        lo, hi = self.r.randint(-2, 2), self.r.randint(0, 4)
        return ['local %s = {}' % fs,
                'for i = %d, %d do %s[#%s + 1] = function() return i * 2 end end' % (lo, hi, fs, fs),
                "local out = '' for _, f in ipairs(%s) do out ..= f() .. ',' end print(out)" % fs,
                'local c = 0 local function inc() c += 1 return c end inc() inc() print(c, inc())']

    def s_metatables(self):
        mt = self.name()
        ops = self.r.sample(['__add', '__eq', '__lt', '__le', '__concat', '__len', '__index', '__call', '__unm', '__tostring', '__mul'],
                            self.r.randint(1, 4))
        defs = []
        for op in ops:
            if op == '__index':
                defs.append("__index = function(t, k) return 'idx:' .. tostring(k) end")
            elif op == '__call':
                defs.append('__call = function(self, a, b) return (a or 0) + (b or 0) end')
            elif op == '__tostring':
                defs.append("__tostring = function() return 'OBJ' end")
            elif op == '__len':
                defs.append('__len = function() return 42 end')
            elif op in ('__eq', '__lt', '__le'):
                defs.append('%s = function(a, b) return true end' % op)
            elif op == '__unm':
                defs.append("__unm = function() return 'neg' end")
            else:
                defs.append("%s = function(a, b) return 'r' .. '%s' end" % (op, op))
        a, b = self.name(), self.name()
        lines = ['local %s = {%s}' % (mt, ', '.join(defs)), 'local %s, %s = setmetatable({}, %s), setmetatable({}, %s)' % (a, b, mt, mt)]
        uses = ['%s + 1', '%s == %s', '%s < %s', "%s .. 'x'", '#%s', '%s.key', '%s(1, 2)', '-%s', '%s * 2', '%s <= %s',
                'rawequal(%s, %s)', 'rawlen(%s)', 'rawget(%s, "key")']
        if '__tostring' in ops:
            uses.append('tostring(%s)')  # a table's own text is its address
        for e in self.r.sample(uses, 3):
            e = e.replace('%s', a, 1).replace('%s', b, 1)
            lines.append('print(pcall(function() return %s end))' % e)
        return lines

    def s_coroutines(self):
        co = self.name()
        body = self.pick([
            "coroutine.yield(1) coroutine.yield(2, 3) return 'done'",
            "local ok, e = pcall(function() coroutine.yield('in pcall') error('inner') end) coroutine.yield(ok, e) return 'end'",
            "error('co failed')",
            "local x = coroutine.yield() return x * 2",
            "for i = 1, 3 do coroutine.yield(i) end",
        ])
        lines = ['local %s = coroutine.create(function(...) %s end)' % (co, body)]
        for _ in range(self.r.randint(2, 5)):
            arg = self.pick(['1', '5', "'a'", ''])
            lines.append('print(coroutine.resume(%s%s))' % (co, ', ' + arg if arg else ''))
        lines.append('print(coroutine.status(%s))' % co)
        if self.r.random() < 0.5:
            w = self.name()
            lines.append('local %s = coroutine.wrap(function() for i = 1, 2 do coroutine.yield(i) end end)' % w)
            lines.append('print(%s(), %s(), pcall(%s), pcall(%s))' % (w, w, w, w))
        return lines

    def s_tables(self):
        t = self.name()
        lines = ['local %s = {%s}' % (t, ', '.join(self.pick(NUMS + STRS) for _ in range(self.r.randint(0, 6))))]
        for _ in range(self.r.randint(1, 4)):
            lines.append(self.pick([
                'table.insert(%s, %s)' % (t, self.val()), 'table.insert(%s, 1, %s)' % (t, self.pick(NUMS)),
                'print(table.remove(%s))' % t, 'print(table.remove(%s, 1))' % t, 'print(#%s)' % t,
                "print(table.concat(%s, ','))" % t, 'table.sort(%s, function(a, b) return tostring(a) < tostring(b) end)' % t,
                'print(table.find(%s, %s))' % (t, self.pick(NUMS)), 'print(table.unpack(%s))' % t,
                'print(select("#", table.unpack(%s, 1, 3)))' % t, 'print(#table.move(%s, 1, #%s, 1, {}))' % (t, t),
                'print(#table.clone(%s))' % t,
                'print(#table.create(3, %s))' % self.pick(NUMS), 'print(pcall(table.freeze(table.clone(%s)).x))' % t,
            ]))
        lines.append("print(pcall(table.concat, %s, ' '))" % t)
        return ['do'] + lines + ['end']

    def s_numeric_for(self):
        a, b, c = self.pick(['1', '0', '-2', '5', '1.5']), self.pick(['3', '0', '-1', '5', '2.5']), self.pick(['1', '-1', '2', '0.5', '-0.5'])
        return ["local acc = '' for i = %s, %s, %s do acc ..= i .. ' ' end print(acc)" % (a, b, c)]

    def s_math(self):
        f = self.pick(['math.floor', 'math.ceil', 'math.abs', 'math.sqrt', 'math.exp', 'math.log', 'math.sign', 'math.round',
                       'math.fmod', 'math.max', 'math.min', 'math.clamp', 'math.modf', 'math.frexp', 'math.ldexp', 'math.log10',
                       'bit32.band', 'bit32.bor', 'bit32.bxor', 'bit32.lshift', 'bit32.rshift', 'bit32.arshift', 'bit32.bnot',
                       'bit32.extract', 'bit32.countlz', 'math.pow'])
        args = ', '.join(self.num() for _ in range(self.r.randint(1, 3)))
        if f.startswith('bit32') and f not in ('bit32.band', 'bit32.bor', 'bit32.bxor', 'bit32.bnot', 'bit32.countlz'):
            # a shift or field count past an int is undefined in Luau's own C
            args = '%s, %s' % (self.num(), self.pick(['0', '1', '3', '31', '32', '-1', '-5', '40']))
        return ['print(pcall(%s, %s))' % (f, args)]

    SNIPPETS = ['s_arith', 's_mixed_arith', 's_tostring_tonumber', 's_varargs', 's_multret', 's_errors', 's_runtime_errors',
                's_strings', 's_format', 's_compound', 's_ifexpr', 's_interp', 's_iteration', 's_closures', 's_metatables',
                's_coroutines', 's_tables', 's_numeric_for', 's_math']

    def program(self):
        lines = []
        for _ in range(self.r.randint(3, 7)):
            lines += getattr(self, self.pick(self.SNIPPETS))()
        return '\n'.join(lines) + '\n'


def gen(seed):
    return Gen(seed).program()


if __name__ == '__main__':
    import sys
    print(gen(int(sys.argv[1]) if len(sys.argv) > 1 else 1), end='')
