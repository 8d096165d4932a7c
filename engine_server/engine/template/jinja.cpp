#include "engine/template/jinja.h"

#include "engine/template/jinja_evaluator.h"
#include "engine/template/jinja_filters.h"
#include "engine/template/jinja_parser.h"

namespace velto::engine_server::jinja {

using namespace detail;

Template::Template() = default;
Template::~Template() = default;

core::Result<std::unique_ptr<Template>> Template::parse(std::string_view source) {
  try {
    auto body = std::make_unique<BodyNode>();
    body->body = parse_template(source);
    std::unique_ptr<Template> t(new Template());
    t->root_ = std::move(body);
    return t;
  } catch (const Error& error) {
    return core::fail(core::ErrorKind::kInvalidArgument, "the chat template does not parse: " + error.message);
  } catch (const std::exception& error) {
    return core::fail(core::ErrorKind::kInvalidArgument, std::string("the chat template does not parse: ") + error.what());
  }
}

core::Result<std::string> Template::render(const Json& variables, const RenderLimits& limits) const {
  active_limits = limits;
  Context ctx;
  ctx.frames.emplace_back();
  add_globals(ctx.frames.back());
  ctx.frames.emplace_back();
  if (variables.is_object()) {
    for (const auto& [k, v] : variables.items()) ctx.frames.back()[k] = Value(v);
  }
  try {
    root_->render(ctx);
  } catch (const Error& error) {
    return core::fail(core::ErrorKind::kInvalidArgument, error.message);
  } catch (const LoopBreak&) {
    return core::fail(core::ErrorKind::kInvalidArgument, "break outside a loop");
  } catch (const LoopContinue&) {
    return core::fail(core::ErrorKind::kInvalidArgument, "continue outside a loop");
  } catch (const std::exception& error) {
    return core::fail(core::ErrorKind::kInvalidArgument, std::string("the chat template failed: ") + error.what());
  }
  return std::move(ctx.out);
}

}  // namespace velto::engine_server::jinja
