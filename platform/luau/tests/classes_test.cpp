// Class declarations, checked against real Luau: each program must print
// exactly what Luau prints, each error read as Luau's.
#include <gtest/gtest.h>

#include "support/run_table.hpp"

namespace {

using vx_luau_test::run_table;

TEST(LuauClasses, MembersConstructorsOperatorsAndInheritance) {
  // Constructor counts include the object itself: P.new() reports 1 of 2 arguments and P.new({},
  // 2) reports 3, while a direct P.__init() reports 0. Q.new(1, nil, nil) must store 3, so
  // trailing nils count, and the 99 that __init returns must not replace the new object. In the
  // last print of q, the arguments run left to right: n is read as 3, q:__init() gives 99 and
  // resets n, then n reads 0. For inheritance, c:g() runs A's g but must reach B's f through self,
  // whereas A.f(c) stays with A.
  run_table({
      {"members: reads, writes and what neither holds",
       "class P\n  public x\n  function m(self) return self.x end\nend\nlocal p = P.new({x = 3})\nprint(p:m(), P.m(p), type(P), typeof(p), tostring(p):match('^object: ') ~= nil, tostring(P):match('^class: ') ~= nil)\np.x = nil\np.x = 5\nprint(p.x, p.m == P.m, P.new == p.new)\nfor _, f in {function() return P.q end, function() p.q = 1 end, function() return p.q end, function() p.m = 1 end,\n  function() P.m = 1 end, function() P.x = 1 end, function() return P.x end, function() return P[1] end,\n  function() P[1] = 2 end, function() return p[{}] end, function() p[1] = 2 end, function() return p:nope() end} do\n  print(pcall(f))\nend\n",
       "3\t3\tclass\tobject\ttrue\ttrue\n5\ttrue\ttrue\nfalse\tconf:10: this class does not have a key named 'q'\nfalse\tconf:10: this object does not have a key named 'q'\nfalse\tconf:10: this object does not have a key named 'q'\nfalse\tconf:10: attempt to index object with 'm'\nfalse\tconf:11: attempt to index class with 'm'\nfalse\tconf:11: attempt to index class with 'x'\nfalse\tconf:11: this class does not have a key named 'x'\nfalse\tconf:11: cannot index class with a number\nfalse\tconf:12: attempt to index class with number\nfalse\tconf:12: cannot index object with a table\nfalse\tconf:12: cannot index object with a number\nfalse\tconf:12: this object does not have a key named 'nope'\n", nullptr},
      {"operators a class does not define are refused",
       "class P public x end\nlocal p, q = P.new({}), P.new({})\nfor _, f in {function() return p + 1 end, function() return 2 * p end, function() return -p end, function() return p // 2 end,\n  function() return #p end, function() return p() end, function() return P() end, function() return p < q end,\n  function() return P <= P end, function() return p .. 'a' end, function() for k in p do end end} do\n  print(pcall(f))\nend\nprint(p == p, p == q, P == P)\n",
       "false\tconf:3: attempt to perform arithmetic (add) on object and number\nfalse\tconf:3: attempt to perform arithmetic (mul) on number and object\nfalse\tconf:3: attempt to perform arithmetic (unm) on object\nfalse\tconf:3: attempt to perform arithmetic (idiv) on object and number\nfalse\tconf:4: attempt to get length of a object value\nfalse\tconf:4: attempt to call a object value\nfalse\tconf:4: attempt to call a class value\nfalse\tconf:4: attempt to compare object < object\nfalse\tconf:5: attempt to compare class <= class\nfalse\tconf:5: attempt to concatenate object with string\nfalse\tconf:5: attempt to iterate over a object value\ntrue\tfalse\ttrue\n", nullptr},
      {"operators and iteration a class defines",
       "class V\n  public x\n  function __add(a, b) return V.new({x = a.x + b.x}) end\n  function __eq(a, b) return a.x == b.x end\n  function __lt(a, b) return a.x < b.x end\n  function __le(a, b) return a.x <= b.x end\n  function __len(self) return self.x end\n  function __call(self, y) return self.x + y end\n  function __unm(self) return 'neg' end\n  function __idiv(a, b) return 'idiv' end\n  function __concat(a, b) return 'cat' end\n  function __tostring(self) return `V({self.x})` end\n  function __iter(self) return next, {self.x, self.x * 2} end\nend\nlocal a, b = V.new({x = 1}), V.new({x = 2})\nprint(tostring(a + b), a == V.new({x = 1}), a < b, b <= a, a > b, #b, a(10), -a, a // 1, a .. 'x', 'x' .. a, `{b}`)\nlocal s = 0\nfor _, v in b do s += v end\nprint(s)\n",
       "V(3)\ttrue\ttrue\tfalse\tfalse\t2\t11\tneg\tidiv\tcat\tcat\tV(2)\n6\n", nullptr},
      {"constructors: the default one, __init and their arguments",
       "class P public x public y end\nclass Q\n  public n\n  function __init(self, ...) self.n = select('#', ...) return 99 end\nend\nprint(pcall(P.new))\nprint(pcall(P.new, {}, 2))\nprint(pcall(P.new, 42))\nprint(pcall(P.__init))\nprint(pcall(P.__init, P.new({}), {x = 1}, 3))\nlocal p = P.new(setmetatable({}, {__index = function(_, k) return k .. '!' end}))\nprint(p.x, p.y)\np:__init({y = 7})\nprint(p.x, p.y)\nlocal q = Q.new(1, nil, nil)\nprint(q.n, q:__init(), q.n)\nprint(pcall(function() Q.new().z = 1 end))\n",
       "false\tThe constructor of P must be called with 2 arguments.  Got 1\nfalse\tThe constructor of P must be called with 2 arguments.  Got 3\nfalse\tattempt to index number with 'x'\nfalse\tThe constructor of P must be called with 2 arguments.  Got 0\nfalse\tThe constructor of P must be called with 2 arguments.  Got 3\nx!\ty!\nnil\t7\n3\t99\t0\nfalse\tconf:17: this object does not have a key named 'z'\n", nullptr},
      {"inheritance: members, constructors and the class library",
       "open class A\n  public x\n  function f(self) return 'A' end\n  function g(self) return self:f() end\n  function __tostring(self) return 'an A' end\nend\nopen class B extends A\n  public y\n  function f(self) return 'B' end\nend\nclass C extends B end\nlocal c = C.new({x = 1, y = 2})\nprint(c.x, c.y, c:g(), A.f(c), tostring(c), class.classof(c) == C, class.classof(B.new({})) == B)\nprint(class.isinstance(c, A), class.isinstance(c, B), class.isinstance(B.new({}), C), class.isinstance({}, A), class.isinstance(nil, A))\nprint(class.classof(A), class.classof({}), class.classof(5))\nprint(pcall(function() return class.isinstance() end))\nprint(pcall(function() return class.isinstance(c) end))\nprint(pcall(function() return class.isinstance(c, 'A') end))\nprint(pcall(function() return class.classof() end))\nopen class I function __init(self, v) self.v = v end public v end\nopen class J extends I end\nclass K extends J function __init(self) self.v = 'k' end end\nprint(pcall(J.new, 1))\nprint(K.new().v)\n",
       "1\t2\tB\tA\tan A\ttrue\ttrue\ntrue\ttrue\tfalse\tfalse\tfalse\nnil\tnil\tnil\nfalse\tconf:16: missing argument #1\nfalse\tconf:17: missing argument #2 to 'isinstance' (class expected)\nfalse\tconf:18: invalid argument #2 to 'isinstance' (class expected, got string)\nfalse\tconf:19: missing argument #1\nfalse\tClass J must define a constructor because it is derived from a class that defines one\nk\n", nullptr},
      {"classes are the chunk's locals from its start",
       "local function make() return W.new({id = 1}) end\nprint(typeof(W))\nclass W public id end\nprint(typeof(W), make().id, W.new({id = 2}).id)\n",
       "nil\nclass\t1\t2\n", nullptr},
      {"the raw table functions do not see into classes and instances",
       "class P public x end\nlocal p = P.new({x = 1})\nprint(getmetatable(p), getmetatable(P))\nfor _, f in {rawget, rawset, next, pairs, rawlen} do print(pcall(f, p, 'x', 1)) end\nprint(pcall(rawget, P, 'x'))\n",
       "nil\tnil\nfalse\tinvalid argument #1 to 'rawget' (table expected, got object)\nfalse\tinvalid argument #1 to 'rawset' (table expected, got object)\nfalse\tinvalid argument #1 to 'next' (table expected, got object)\nfalse\tinvalid argument #1 to 'pairs' (table expected, got object)\nfalse\tinvalid argument #1 to 'rawlen' (table or string expected)\nfalse\tinvalid argument #1 to 'rawget' (table expected, got class)\n", nullptr},
      {"a constructor takes thousands of arguments",
       "class V\n  public n\n  function __init(self, ...) self.n = select('#', ...) end\nend\nprint(V.new(table.unpack(table.create(7000, 1))).n)\n",
       "7000\n", nullptr},
  });
}

TEST(LuauClasses, MalformedDeclarationsAreRefused) {
  // Neighbouring rows keep similar refusals apart. A method named __index is refused as a
  // metamethod, but __foo as a reserved name, so the two need separate checks. An __init with an
  // empty parameter list and one whose first parameter is not self also differ in text. In "class
  // A public x: number = 1 end" the type belongs to the property, and the "=" after it is what
  // gets refused, as any other statement in the body would be. In "class end" the word end is
  // taken where the name should be, so the message quotes it.
  run_table({
      {"extending a number", "local P = 1\nclass X extends P end\n", "", "conf:2: attempt to extend a number value"},
      {"extending a class not open", "class A end\nclass X extends A end\n", "", "conf:2: Non-open class 'A' cannot be extended"},
      {"inside a block", "do\n  class A end\nend\n", "", "conf:2: Cannot declare class 'A' inside another statement or expression"},
      {"inside a function", "local function f()\n  class A end\nend\n", "", "conf:2: Cannot declare class 'A' inside another statement or expression"},
      {"a method named new", "class A\n  function new() end\nend\n", "", "conf:2: Class methods cannot be named 'new'.  Name it '__init' to define a constructor."},
      {"a property named new", "class A public new end\n", "", "conf:1: Class properties cannot be named 'new'. Define a method named '__init' to define a constructor."},
      {"a property starting with __", "class A public __x end\n", "", "conf:1: Class properties cannot start with '__'"},
      {"a refused metamethod", "class A function __index() end end\n", "", "conf:1: Classes cannot define '__index' as a metamethod"},
      {"a reserved method name", "class A function __foo() end end\n", "", "conf:1: Cannot use '__foo' as a method name: names starting with '__' are reserved"},
      {"__init without parameters", "class A function __init() end end\n", "", "conf:1: __init must have at least one parameter"},
      {"__init without self", "class A function __init(a) end end\n", "", "conf:1: __init's first parameter must be named self"},
      {"a member declared twice", "class A public x function x() end end\n", "", "conf:1: Duplicate class member 'x'"},
      {"a class declared twice", "class A end\nclass A end\n", "", "conf:2: A class named 'A' has already been declared in this module"},
      {"a statement in the body", "class A local x end\n", "", "conf:1: Only class properties and functions can be declared within a class"},
      {"a typed self", "class A function m(self: number) end end\n", "", "conf:1: The 'self' parameter cannot have a type annotation"},
      {"no name", "class end\n", "", "conf:1: Expected identifier when parsing type name, got 'end'"},
      {"open without class", "open x\n", "", "conf:1: Incomplete statement: expected a class definition after 'open'"},
      {"a property with a value", "class A public x: number = 1 end\n", "", "conf:1: Only class properties and functions can be declared within a class"},
      {"no end", "class A\n", "", "conf:2: Expected 'end' when parsing class, got <eof>"},
  });
}

}  // namespace
