#include "engine/template/jinja_evaluator.h"

#include <map>
#include <optional>

#include "engine/template/jinja_filters.h"

namespace velto::engine_server::jinja::detail {

Value get_attribute(const Value& target, const std::string& name) {
  if (target.undefined) return Value();
  if (target.data.is_object()) {
    if (target.data.contains(name)) return target.data[name];
    return dict_method(target.data, name);
  }
  if (target.data.is_string()) return string_method(target.str(), name);
  return Value();
}

Value get_item(const Value& target, const Value& key) {
  if (target.undefined) return Value();
  if (target.data.is_object()) {
    if (key.is_string() && target.data.contains(key.str())) return target.data[key.str()];
    if (key.is_string()) return dict_method(target.data, key.str());
    return Value();
  }
  if (target.data.is_array() && is_integer(key)) {
    int64_t i = normalise_index(to_int(key), static_cast<int64_t>(target.data.size()));
    if (i < 0 || i >= static_cast<int64_t>(target.data.size())) return Value();
    return target.data[i];
  }
  if (target.data.is_string() && is_integer(key)) {
    auto cps = code_points(target.str());
    int64_t i = normalise_index(to_int(key), static_cast<int64_t>(cps.size()));
    if (i < 0 || i >= static_cast<int64_t>(cps.size())) return Value();
    return Json(from_code_points(cps, i, i + 1, 1));
  }
  if (key.is_string()) return get_attribute(target, key.str());
  return Value();
}

// ---- expressions ----------------------------------------------------------------------------

Value Literal::eval(Context&) const { return value; }

Value Name::eval(Context& ctx) const { return ctx.lookup(name); }

Value ListExpr::eval(Context& ctx) const {
  Json out = Json::array();
  for (const auto& item : items) {
    Value v = item->eval(ctx);
    out.push_back(v.undefined ? Json() : v.data);
  }
  return out;
}

Value DictExpr::eval(Context& ctx) const {
  Json out = Json::object();
  for (const auto& [k, v] : items) {
    Value key = k->eval(ctx), value = v->eval(ctx);
    out[to_text(key)] = value.undefined ? Json() : value.data;
  }
  return out;
}

Value Attribute::eval(Context& ctx) const { return get_attribute(target->eval(ctx), name); }

Value Item::eval(Context& ctx) const { return get_item(target->eval(ctx), key->eval(ctx)); }

Value Slice::eval(Context& ctx) const {
  auto opt = [&](const ExprPtr& e) -> std::optional<int64_t> {
    if (!e) return std::nullopt;
    Value v = e->eval(ctx);
    if (v.undefined || v.data.is_null()) return std::nullopt;
    return to_int(v);
  };
  return slice(target->eval(ctx), opt(start), opt(stop), opt(step));
}

Value Call::eval(Context& ctx) const {
  Value f = callee->eval(ctx);
  Args a;
  Kwargs k;
  call.eval(ctx, a, k);
  return call_value(f, a, k);
}

Value Filter::eval(Context& ctx) const {
  Args a;
  Kwargs k;
  call.eval(ctx, a, k);
  return apply_filter(name, target->eval(ctx), a, k, ctx);
}

Value Test::eval(Context& ctx) const {
  Args a;
  Kwargs k;
  call.eval(ctx, a, k);
  return Json(apply_test(name, target->eval(ctx), a, ctx) != negated);
}

Value Unary::eval(Context& ctx) const {
  Value v = operand->eval(ctx);
  if (op == "not") return Json(!truthy(v));
  if (op == "-") {
    if (is_integer(v)) return Json(-to_int(v));
    return Json(-to_double(v));
  }
  return v;
}

Value Binary::eval(Context& ctx) const {
  if (op == "and") {
    Value l = left->eval(ctx);
    return truthy(l) ? right->eval(ctx) : l;
  }
  if (op == "or") {
    Value l = left->eval(ctx);
    return truthy(l) ? l : right->eval(ctx);
  }
  Value l = left->eval(ctx), r = right->eval(ctx);
  if (op == "==") return Json(values_equal(l, r));
  if (op == "!=") return Json(!values_equal(l, r));
  if (op == "in") return Json(contains(r, l));
  if (op == "not in") return Json(!contains(r, l));
  if (op == "<" || op == ">" || op == "<=" || op == ">=") {
    int order;
    if (l.is_string() && r.is_string()) {
      order = l.str().compare(r.str());
    } else {
      double x = to_double(l), y = to_double(r);
      order = x < y ? -1 : x > y ? 1 : 0;
    }
    if (op == "<") return Json(order < 0);
    if (op == ">") return Json(order > 0);
    if (op == "<=") return Json(order <= 0);
    return Json(order >= 0);
  }
  return arithmetic(op, l, r);
}

Value Conditional::eval(Context& ctx) const {
  if (truthy(condition->eval(ctx))) return then->eval(ctx);
  return otherwise ? otherwise->eval(ctx) : Value();
}

// ---- statements ----------------------------------------------------------------------------

namespace {

void render_body(const Body& body, Context& ctx) {
  for (const auto& node : body) {
    ctx.tick();
    node->render(ctx);
  }
}

}  // namespace

void TextNode::render(Context& ctx) const {
  ctx.out += text;
  check_text(ctx.out.size());
}

void OutputNode::render(Context& ctx) const {
  ctx.out += to_text(expr->eval(ctx));
  check_text(ctx.out.size());
}

void BodyNode::render(Context& ctx) const { render_body(body, ctx); }

void IfNode::render(Context& ctx) const {
  for (const auto& [condition, body] : branches) {
    if (truthy(condition->eval(ctx))) {
      render_body(body, ctx);
      return;
    }
  }
  render_body(otherwise, ctx);
}

void ForNode::render(Context& ctx) const {
  Value source = iterable->eval(ctx);
  std::vector<Json> items;
  if (!source.undefined) {
    if (source.data.is_array()) {
      items.assign(source.data.begin(), source.data.end());
    } else if (source.data.is_object()) {
      for (const auto& [k, v] : source.data.items()) items.emplace_back(k);
    } else if (source.data.is_string()) {
      auto cps = code_points(source.str());
      for (size_t i = 0; i < cps.size(); ++i) items.emplace_back(from_code_points(cps, i, i + 1, 1));
    } else if (!source.data.is_null()) {
      fail("cannot loop over this value");
    }
  }
  auto bind = [&](const Json& item) {
    if (names.size() == 1) {
      ctx.set(names[0], item);
    } else {
      for (size_t k = 0; k < names.size(); ++k) ctx.set(names[k], item.is_array() && k < item.size() ? Value(item[k]) : Value());
    }
  };
  if (condition) {
    std::vector<Json> kept;
    ctx.frames.emplace_back();
    for (const auto& item : items) {
      ctx.tick();
      bind(item);
      if (truthy(condition->eval(ctx))) kept.push_back(item);
    }
    ctx.frames.pop_back();
    items = std::move(kept);
  }
  if (items.empty()) {
    render_body(otherwise, ctx);
    return;
  }
  ctx.frames.emplace_back();
  int64_t n = static_cast<int64_t>(items.size());
  for (int64_t i = 0; i < n; ++i) {
    ctx.tick();
    bind(items[i]);
    Json loop = {{"index", i + 1}, {"index0", i}, {"first", i == 0}, {"last", i == n - 1},
                 {"length", n}, {"revindex", n - i}, {"revindex0", n - i - 1}};
    if (i > 0) loop["previtem"] = items[i - 1];
    if (i + 1 < n) loop["nextitem"] = items[i + 1];
    ctx.set("loop", loop);
    try {
      render_body(body, ctx);
    } catch (const LoopBreak&) {
      break;
    } catch (const LoopContinue&) {
    }
  }
  ctx.frames.pop_back();
}

void SetNode::render(Context& ctx) const {
  Value v;
  if (value) {
    v = value->eval(ctx);
  } else {
    std::string saved = std::move(ctx.out);
    ctx.out.clear();
    render_body(block, ctx);
    v = Json(std::move(ctx.out));
    ctx.out = std::move(saved);
  }
  if (!v.undefined) check_value_depth(v.data);
  if (!attribute.empty()) {
    Value* target = ctx.find(names[0]);
    if (target == nullptr || target->undefined || !target->data.is_object()) {
      fail("cannot set an attribute of " + names[0]);
    }
    target->data[attribute] = v.undefined ? Json() : v.data;
    return;
  }
  if (names.size() == 1) {
    ctx.set(names[0], v);
    return;
  }
  for (size_t k = 0; k < names.size(); ++k) {
    ctx.set(names[k], !v.undefined && v.data.is_array() && k < v.data.size() ? Value(v.data[k]) : Value());
  }
}

void MacroNode::render(Context& ctx) const {
  const MacroNode* self = this;
  Context* context = &ctx;
  ctx.set(name, Value::callable([self, context](Args& args, Kwargs& kwargs) -> Value {
    Context& c = *context;
    if (++c.call_depth > active_limits.max_call_depth) fail("macros call each other too deeply");
    std::map<std::string, Value> frame;
    for (size_t i = 0; i < self->params.size(); ++i) {
      const auto& [param, fallback] = self->params[i];
      Value v = arg(args, kwargs, i, param.c_str());
      if (v.undefined && fallback) v = fallback->eval(c);
      frame[param] = v;
    }
    std::string saved = std::move(c.out);
    c.out.clear();
    c.frames.push_back(std::move(frame));
    render_body(self->body, c);
    c.frames.pop_back();
    std::string result = std::move(c.out);
    c.out = std::move(saved);
    --c.call_depth;
    return Json(result);
  }));
}

void LoopControlNode::render(Context&) const {
  if (is_break) throw LoopBreak{};
  throw LoopContinue{};
}
}  // namespace velto::engine_server::jinja::detail
