/*
 * Builds the syntax tree of a template by recursive descent. TemplateParser walks the pieces from
 * split_template in order and opens an ExprParser on the tokens of each tag. ExprParser has a
 * method per precedence level, each calling the next tighter one, from expression down to primary.
 * Blocks rely on parse_until, which stops at a closing or branching statement without consuming it
 * and leaves its keyword in current_keyword_; the caller must then call take_stop. Input that does
 * not fit the grammar ends in fail.
 */
#include "engine/template/jinja_parser.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/template/jinja_lexer.h"

namespace velto::engine_server::jinja::detail {
namespace {

// Deepest nesting of expressions or blocks, and the longest expression, a parse accepts.
constexpr int kMaxNesting = 256;
// Chains such as a + b + c are parsed in loops that Nesting does not count, yet each operator
// makes the tree one level deeper on the left. This limit bounds that depth. The closing kEnd
// token counts towards it.
constexpr size_t kMaxExpressionTokens = 4096;

// Counts one level of recursive descent and refuses to go deeper than kMaxNesting.
class Nesting {
 public:
  // A pair of parentheses passes through the guards of expression, not_expr and unary, so it costs
  // three levels: 84 nested pairs around a name reach 255 and pass, 85 do not.
  explicit Nesting(int& depth) : depth_(depth) {
    if (++depth_ > kMaxNesting) fail("the template nests too deeply");
  }
  ~Nesting() { --depth_; }
  // A copy would lower the shared counter a second time when destroyed.
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

 private:
  int& depth_;
};

// Parses the tokens of one tag. i_ only moves forward. expression stops at the first token it
// cannot use, so a caller that allows nothing more has to follow it with expect_end.
class ExprParser {
 public:
  explicit ExprParser(std::vector<Token> tokens) : t_(std::move(tokens)) {
    if (t_.size() > kMaxExpressionTokens) fail("an expression is too long");
  }

  // Clamping to the last token makes reads past the end return kEnd again, so lookahead needs no
  // bounds checks. This depends on lex_expression always adding that token.
  const Token& peek(size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
  bool at_end() const { return peek().kind == Tok::kEnd; }
  bool is_op(const char* op, size_t ahead = 0) const { return peek(ahead).kind == Tok::kOp && peek(ahead).text == op; }
  bool is_name(const char* name, size_t ahead = 0) const { return peek(ahead).kind == Tok::kName && peek(ahead).text == name; }
  Token next() { return t_[std::min(i_++, t_.size() - 1)]; }
  void expect_op(const char* op) {
    if (!is_op(op)) fail(std::string("expected '") + op + "' but found '" + peek().text + "'");
    ++i_;
  }
  std::string expect_name() {
    if (peek().kind != Tok::kName) fail("expected a name but found '" + peek().text + "'");
    return next().text;
  }
  void expect_end() {
    if (!at_end()) fail("unexpected '" + peek().text + "'");
  }

  ExprPtr expression() {
    Nesting guard(depth_);
    ExprPtr value = or_expr();
    if (is_name("if")) {
      ++i_;
      auto node = std::make_unique<Conditional>();
      node->then = std::move(value);
      node->condition = or_expr();
      if (is_name("else")) {
        ++i_;
        // The recursion groups a chain to the right: in a if p else b if q else c, the test of q
        // belongs to the else part of p. Without an else, otherwise stays null.
        node->otherwise = expression();
      }
      return node;
    }
    return value;
  }

  // A primary with its postfix parts only (for-loop targets and the like).
  ExprPtr or_expr() {
    // Using the result as the next left side groups to the left: a or b or c becomes (a or b) or
    // c. The binary levels below follow the same pattern.
    ExprPtr left = and_expr();
    while (is_name("or")) {
      ++i_;
      left = binary("or", std::move(left), and_expr());
    }
    return left;
  }

 private:
  int depth_ = 0;

  static ExprPtr binary(std::string op, ExprPtr l, ExprPtr r) {
    auto node = std::make_unique<Binary>();
    node->op = std::move(op);
    node->left = std::move(l);
    node->right = std::move(r);
    return node;
  }

  ExprPtr and_expr() {
    ExprPtr left = not_expr();
    while (is_name("and")) {
      ++i_;
      left = binary("and", std::move(left), not_expr());
    }
    return left;
  }

  ExprPtr not_expr() {
    Nesting guard(depth_);
    if (is_name("not")) {
      ++i_;
      auto node = std::make_unique<Unary>();
      node->op = "not";
      // The operand reaches down to compare, so not a == b means not (a == b).
      node->operand = not_expr();
      return node;
    }
    return compare();
  }

  ExprPtr compare() {
    ExprPtr left = math1();
    for (;;) {
      std::string op;
      if (peek().kind == Tok::kOp && (peek().text == "==" || peek().text == "!=" || peek().text == "<" ||
                                      peek().text == ">" || peek().text == "<=" || peek().text == ">=")) {
        op = next().text;
      } else if (is_name("in")) {
        ++i_;
        op = "in";
      } else if (is_name("not") && is_name("in", 1)) {
        // A prefix not belongs to not_expr; after an operand it counts only with in right behind
        // it, so both tokens are checked before they are taken.
        i_ += 2;
        op = "not in";
      } else {
        return left;
      }
      left = binary(op, std::move(left), math1());
    }
  }

  ExprPtr math1() {
    ExprPtr left = concat();
    while (is_op("+") || is_op("-")) {
      std::string op = next().text;
      left = binary(op, std::move(left), concat());
    }
    return left;
  }

  // Binds tighter than + and looser than *, so 1 + 2 ~ 3 groups as 1 + (2 ~ 3).
  ExprPtr concat() {
    ExprPtr left = math2();
    while (is_op("~")) {
      ++i_;
      left = binary("~", std::move(left), math2());
    }
    return left;
  }

  ExprPtr math2() {
    ExprPtr left = power();
    while (is_op("*") || is_op("/") || is_op("//") || is_op("%")) {
      std::string op = next().text;
      left = binary(op, std::move(left), power());
    }
    return left;
  }

  ExprPtr power() {
    ExprPtr left = unary();
    // Groups to the left as well, so 2 ** 3 ** 2 is (2 ** 3) ** 2. The operands come from unary,
    // which makes -2 ** 2 mean (-2) ** 2.
    while (is_op("**")) {
      ++i_;
      left = binary("**", std::move(left), unary());
    }
    return left;
  }

  ExprPtr unary() {
    Nesting guard(depth_);
    if (is_op("-") || is_op("+")) {
      std::string op = next().text;
      auto node = std::make_unique<Unary>();
      node->op = op;
      node->operand = unary();
      return filters(std::move(node));
    }
    return filters(postfix(primary()));
  }

  void call_arguments(CallArgs& call) {
    expect_op("(");
    while (!is_op(")")) {
      // A name followed by "=" starts a keyword argument. The lexer yields "==" as one token, so
      // f(a == 1) stays positional.
      if (peek().kind == Tok::kName && is_op("=", 1)) {
        std::string name = next().text;
        ++i_;
        call.kwargs.emplace_back(name, expression());
      } else {
        call.args.push_back(expression());
      }
      if (!is_op(",")) break;
      ++i_;
    }
    expect_op(")");
  }

  ExprPtr filters(ExprPtr value) {
    for (;;) {
      if (is_op("|")) {
        ++i_;
        auto node = std::make_unique<Filter>();
        node->target = std::move(value);
        node->name = expect_name();
        if (is_op("(")) call_arguments(node->call);
        // Postfix parts after a filter apply to its result: x|first.role reads role from the first
        // item.
        value = postfix(std::move(node));
      } else if (is_name("is")) {
        ++i_;
        auto node = std::make_unique<Test>();
        node->target = std::move(value);
        if (is_name("not")) {
          ++i_;
          node->negated = true;
        }
        node->name = expect_name();
        if (is_op("(")) {
          call_arguments(node->call);
        } else if (peek().kind == Tok::kString || peek().kind == Tok::kInt || peek().kind == Tok::kFloat) {
          // One literal may follow a test without parentheses, as in x is divisibleby 3. A name is
          // not taken, so in x is defined and y the and is left for and_expr.
          node->call.args.push_back(primary());
        }
        value = std::move(node);
      } else {
        return value;
      }
    }
  }

  ExprPtr postfix(ExprPtr value) {
    for (;;) {
      if (is_op(".")) {
        ++i_;
        auto node = std::make_unique<Attribute>();
        node->target = std::move(value);
        Token name = next();
        // Keywords are ordinary name tokens, so they are accepted as attribute names, and an
        // integer allows x.0.
        if (name.kind != Tok::kName && name.kind != Tok::kInt) fail("expected an attribute name");
        node->name = name.text;
        value = std::move(node);
      } else if (is_op("[")) {
        ++i_;
        ExprPtr start, stop, step;
        bool is_slice = false;
        // Omitted parts stay null: x[::2] has a step but neither start nor stop. is_slice is
        // needed because x[:] leaves all three null and must still become a Slice.
        if (!is_op(":")) start = expression();
        if (is_op(":")) {
          is_slice = true;
          ++i_;
          if (!is_op("]") && !is_op(":")) stop = expression();
          if (is_op(":")) {
            ++i_;
            if (!is_op("]")) step = expression();
          }
        }
        expect_op("]");
        if (is_slice) {
          auto node = std::make_unique<Slice>();
          node->target = std::move(value);
          node->start = std::move(start);
          node->stop = std::move(stop);
          node->step = std::move(step);
          value = std::move(node);
        } else {
          auto node = std::make_unique<Item>();
          node->target = std::move(value);
          node->key = std::move(start);
          value = std::move(node);
        }
      } else if (is_op("(")) {
        auto node = std::make_unique<Call>();
        node->callee = std::move(value);
        call_arguments(node->call);
        value = std::move(node);
      } else {
        return value;
      }
    }
  }

  ExprPtr primary() {
    Token token = next();
    switch (token.kind) {
      case Tok::kString: {
        std::string text = token.text;
        while (peek().kind == Tok::kString) text += next().text;  // adjacent literals join
        return std::make_unique<Literal>(Json(text));
      }
      case Tok::kInt:
      case Tok::kFloat: return std::make_unique<Literal>(token.value);
      case Tok::kName: {
        const std::string& n = token.text;
        if (n == "true" || n == "True") return std::make_unique<Literal>(Json(true));
        if (n == "false" || n == "False") return std::make_unique<Literal>(Json(false));
        if (n == "none" || n == "None") return std::make_unique<Literal>(Json());
        return std::make_unique<Name>(n);
      }
      case Tok::kOp:
        if (token.text == "(") {
          ExprPtr inner = expression();
          // The comma makes the tuple: (a) returns the inner expression, while (a,) becomes a
          // one-item ListExpr, the same node type as [a].
          if (is_op(",")) {  // a tuple
            auto list = std::make_unique<ListExpr>();
            list->items.push_back(std::move(inner));
            while (is_op(",")) {
              ++i_;
              if (is_op(")")) break;
              list->items.push_back(expression());
            }
            expect_op(")");
            return list;
          }
          expect_op(")");
          return inner;
        }
        if (token.text == "[") {
          auto list = std::make_unique<ListExpr>();
          while (!is_op("]")) {
            list->items.push_back(expression());
            if (!is_op(",")) break;
            ++i_;
          }
          expect_op("]");
          return list;
        }
        if (token.text == "{") {
          auto dict = std::make_unique<DictExpr>();
          while (!is_op("}")) {
            ExprPtr key = expression();
            expect_op(":");
            dict->items.emplace_back(std::move(key), expression());
            if (!is_op(",")) break;
            ++i_;
          }
          expect_op("}");
          return dict;
        }
        break;
      default: break;
    }
    fail("unexpected '" + token.text + "' in an expression");
  }

  std::vector<Token> t_;
  size_t i_ = 0;
};

// Turns the pieces into nested bodies. index_ is the next piece to parse, and depth_ counts nested
// blocks only, since each ExprParser has a counter of its own.
class TemplateParser {
  int depth_ = 0;

 public:
  explicit TemplateParser(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

  Body parse_all() {
    Body body = parse_until({});
    if (index_ < pieces_.size()) fail("unexpected {% " + current_keyword_ + " %}");
    return body;
  }

 private:
  // Parses nodes until a statement whose keyword is in `stops` (left unconsumed).
  Body parse_until(const std::vector<std::string>& stops) {
    Nesting guard(depth_);
    Body body;
    while (index_ < pieces_.size()) {
      const Piece& piece = pieces_[index_];
      if (piece.kind == Piece::kText) {
        auto node = std::make_unique<TextNode>();
        node->text = piece.text;
        body.push_back(std::move(node));
        ++index_;
        continue;
      }
      if (piece.kind == Piece::kOutput) {
        ExprParser p(lex_expression(piece.text));
        auto node = std::make_unique<OutputNode>();
        node->expr = p.expression();
        p.expect_end();
        body.push_back(std::move(node));
        ++index_;
        continue;
      }
      ExprParser p(lex_expression(piece.text));
      std::string keyword = p.expect_name();
      current_keyword_ = keyword;
      // The caller has to read current_keyword_ before it parses another body, because the next
      // statement overwrites it.
      if (std::find(stops.begin(), stops.end(), keyword) != stops.end()) return body;
      // Advancing first lets a block statement start its own parse_until at the first piece of its
      // body.
      ++index_;
      body.push_back(statement(keyword, p));
    }
    // The message names the last stop, so the closing keyword has to come last in the list, as
    // endif does after elif and else.
    if (!stops.empty()) fail("missing {% " + stops.back() + " %}");
    return body;
  }

  // Consumes the stop statement reached by parse_until and returns its parser.
  ExprParser take_stop() {
    ExprParser p(lex_expression(pieces_[index_].text));
    p.expect_name();
    ++index_;
    return p;
  }

  NodePtr statement(const std::string& keyword, ExprParser& p) {
    if (keyword == "if") {
      auto node = std::make_unique<IfNode>();
      ExprPtr condition = p.expression();
      p.expect_end();
      for (;;) {
        Body body = parse_until({"elif", "else", "endif"});
        // Pairs the pending condition with the body after it; an elif then supplies the condition
        // for the next round. So if, elif and else give two branches plus otherwise, and an elif
        // adds no nesting level.
        node->branches.emplace_back(std::move(condition), std::move(body));
        std::string stop = current_keyword_;
        ExprParser q = take_stop();
        if (stop == "elif") {
          condition = q.expression();
          q.expect_end();
          continue;
        }
        if (stop == "else") {
          node->otherwise = parse_until({"endif"});
          take_stop();
        }
        return node;
      }
    }
    if (keyword == "for") {
      auto node = std::make_unique<ForNode>();
      node->names.push_back(p.expect_name());
      while (p.is_op(",")) {
        p.next();
        node->names.push_back(p.expect_name());
      }
      if (!p.is_name("in")) fail("expected 'in' in a for loop");
      p.next();
      // expression would take the if in "for m in messages if m.role" as an inline conditional, so
      // or_expr is used to leave it for the loop's own condition.
      node->iterable = p.or_expr();
      if (p.is_name("if")) {
        p.next();
        node->condition = p.or_expr();
      }
      if (p.is_name("recursive")) fail("recursive loops are not supported");
      p.expect_end();
      node->body = parse_until({"else", "endfor"});
      if (current_keyword_ == "else") {
        take_stop();
        node->otherwise = parse_until({"endfor"});
      }
      take_stop();
      return node;
    }
    if (keyword == "set") {
      auto node = std::make_unique<SetNode>();
      node->names.push_back(p.expect_name());
      if (p.is_op(".")) {
        p.next();
        // For set ns.count = 1, names holds ns and attribute holds count.
        node->attribute = p.expect_name();
      }
      while (p.is_op(",")) {
        p.next();
        node->names.push_back(p.expect_name());
      }
      if (p.is_op("=")) {
        p.next();
        node->value = p.expression();
        p.expect_end();
      } else {
        // Without "=" this is the block form: the content up to endset becomes the block, and
        // value stays null.
        p.expect_end();
        node->block = parse_until({"endset"});
        take_stop();
      }
      return node;
    }
    if (keyword == "macro") {
      auto node = std::make_unique<MacroNode>();
      node->name = p.expect_name();
      p.expect_op("(");
      while (!p.is_op(")")) {
        std::string param = p.expect_name();
        // Stays null for a parameter without a default.
        ExprPtr fallback;
        if (p.is_op("=")) {
          p.next();
          fallback = p.expression();
        }
        node->params.emplace_back(param, std::move(fallback));
        if (!p.is_op(",")) break;
        p.next();
      }
      p.expect_op(")");
      node->body = parse_until({"endmacro"});
      take_stop();
      return node;
    }
    if (keyword == "generation") {
      auto node = std::make_unique<BodyNode>();
      node->body = parse_until({"endgeneration"});
      take_stop();
      return node;
    }
    if (keyword == "break" || keyword == "continue") {
      auto node = std::make_unique<LoopControlNode>();
      node->is_break = keyword == "break";
      return node;
    }
    fail("unsupported statement {% " + keyword + " %}");
  }

  std::vector<Piece> pieces_;
  size_t index_ = 0;
  std::string current_keyword_;
};

}  // namespace

// split_template finishes before parsing starts, so an unclosed tag is reported ahead of any
// grammar error.
Body parse_template(std::string_view source) { return TemplateParser(split_template(source)).parse_all(); }

}  // namespace velto::engine_server::jinja::detail
