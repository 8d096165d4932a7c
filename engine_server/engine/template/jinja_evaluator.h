// The tree a chat template parses into, and the context it renders in. The
// parser (jinja_parser.cpp) builds the tree; each node's eval or render, in
// jinja_evaluator.cpp, gives it its meaning. Internal to the interpreter
// (see jinja.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/template/jinja.h"
#include "engine/template/jinja_value.h"

namespace velto::engine_server::jinja::detail {

struct Context;
struct Expr {
  virtual ~Expr() = default;
  virtual Value eval(Context& ctx) const = 0;
};
using ExprPtr = std::unique_ptr<Expr>;

// One render's state: the scopes from the globals inward, the text written
// so far and the budgets spent.
struct Context {
  std::vector<std::map<std::string, Value>> frames;
  std::string out;
  int64_t steps = 0;
  int call_depth = 0;
  void tick() {
    if (++steps > active_limits.max_steps) fail("the template takes more steps than its budget");
  }
  Value lookup(const std::string& name) const {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      auto found = it->find(name);
      if (found != it->end()) return found->second;
    }
    return Value();
  }
  Value* find(const std::string& name) {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      auto found = it->find(name);
      if (found != it->end()) return &found->second;
    }
    return nullptr;
  }
  void set(const std::string& name, Value v) { frames.back()[name] = std::move(v); }
};

// Attribute and item access with Python's rules (string and dict methods included).
Value get_attribute(const Value& target, const std::string& name);
Value get_item(const Value& target, const Value& key);

// ---- expressions ----------------------------------------------------------------------------

struct Literal : Expr {
  Json value;
  explicit Literal(Json v) : value(std::move(v)) {}
  Value eval(Context& ctx) const override;
};

struct Name : Expr {
  std::string name;
  explicit Name(std::string n) : name(std::move(n)) {}
  Value eval(Context& ctx) const override;
};

struct ListExpr : Expr {
  std::vector<ExprPtr> items;
  Value eval(Context& ctx) const override;
};

struct DictExpr : Expr {
  std::vector<std::pair<ExprPtr, ExprPtr>> items;
  Value eval(Context& ctx) const override;
};

struct Attribute : Expr {
  ExprPtr target;
  std::string name;
  Value eval(Context& ctx) const override;
};

struct Item : Expr {
  ExprPtr target, key;
  Value eval(Context& ctx) const override;
};

struct Slice : Expr {
  ExprPtr target, start, stop, step;
  Value eval(Context& ctx) const override;
};

struct CallArgs {
  std::vector<ExprPtr> args;
  std::vector<std::pair<std::string, ExprPtr>> kwargs;
  void eval(Context& ctx, Args& a, Kwargs& k) const {
    for (const auto& e : args) a.push_back(e->eval(ctx));
    for (const auto& [n, e] : kwargs) k.emplace_back(n, e->eval(ctx));
  }
};

struct Call : Expr {
  ExprPtr callee;
  CallArgs call;
  Value eval(Context& ctx) const override;
};

struct Filter : Expr {
  ExprPtr target;
  std::string name;
  CallArgs call;
  Value eval(Context& ctx) const override;
};

struct Test : Expr {
  ExprPtr target;
  std::string name;
  CallArgs call;
  bool negated = false;
  Value eval(Context& ctx) const override;
};

struct Unary : Expr {
  std::string op;
  ExprPtr operand;
  Value eval(Context& ctx) const override;
};

struct Binary : Expr {
  std::string op;
  ExprPtr left, right;
  Value eval(Context& ctx) const override;
};

struct Conditional : Expr {
  ExprPtr condition, then, otherwise;
  Value eval(Context& ctx) const override;
};

// ---- statements ----------------------------------------------------------------------------

struct LoopBreak {};
struct LoopContinue {};

}  // namespace velto::engine_server::jinja::detail

namespace velto::engine_server::jinja {

struct Template::Node {
  virtual ~Node() = default;
  virtual void render(detail::Context& ctx) const = 0;
};

}  // namespace velto::engine_server::jinja

namespace velto::engine_server::jinja::detail {

using NodePtr = std::unique_ptr<Template::Node>;
using Body = std::vector<NodePtr>;

struct TextNode : Template::Node {
  std::string text;
  void render(Context& ctx) const override;
};

struct OutputNode : Template::Node {
  ExprPtr expr;
  void render(Context& ctx) const override;
};

struct BodyNode : Template::Node {
  Body body;
  void render(Context& ctx) const override;
};

struct IfNode : Template::Node {
  std::vector<std::pair<ExprPtr, Body>> branches;
  Body otherwise;
  void render(Context& ctx) const override;
};

struct ForNode : Template::Node {
  std::vector<std::string> names;
  ExprPtr iterable, condition;
  Body body, otherwise;
  void render(Context& ctx) const override;
};

struct SetNode : Template::Node {
  std::vector<std::string> names;  // one name, or several to unpack
  std::string attribute;          // set ns.attribute = …
  ExprPtr value;
  Body block;  // {% set x %}…{% endset %}
  void render(Context& ctx) const override;
};

struct MacroNode : Template::Node {
  std::string name;
  std::vector<std::pair<std::string, ExprPtr>> params;
  Body body;
  void render(Context& ctx) const override;
};

struct LoopControlNode : Template::Node {
  bool is_break;
  void render(Context& ctx) const override;
};

}  // namespace velto::engine_server::jinja::detail
