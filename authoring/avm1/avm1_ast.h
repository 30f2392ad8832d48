// Syntax tree of the ActionScript 1 subset the compiler accepts, and the
// parser that builds it. Internal to tolv_avm1.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::avm1 {

struct Pos {
    int line = 1;
    int column = 1;
};

struct FunctionNode;
struct Stmt;

enum class ExprKind {
    Number,   // number
    String,   // text
    Boolean,  // number != 0
    Null,
    Undefined,
    Identifier,   // text (includes "this")
    Member,       // a.text (computed == false) or a[b]
    Call,         // a(list)
    New,          // new a(list)
    Unary,        // text a   ("!", "-", "+", "~", "typeof", "void", "delete")
    Update,       // ++/-- (text), prefix flag, a
    Binary,       // a text b
    Logical,      // a && b, a || b (text)
    Conditional,  // a ? b : c
    Assign,       // a text b  ("=", "+=", ...)
    Sequence,     // list, evaluated in order
    Function,     // fn
    Array,        // [list]; a null entry is a hole
    Object,       // {keys[i]: list[i]}
};

struct Expr {
    ExprKind kind;
    Pos pos;
    double number = 0;
    std::string text;
    bool computed = false;
    bool prefix = false;
    std::unique_ptr<Expr> a, b, c;
    std::vector<std::unique_ptr<Expr>> list;
    std::vector<std::string> keys;
    std::unique_ptr<FunctionNode> fn;

    Expr(ExprKind k, Pos p) : kind(k), pos(p) {}
};
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

struct FunctionNode {
    Pos pos;
    std::string name;  // empty for a function expression
    std::vector<std::string> params;
    std::vector<StmtPtr> body;
};

struct VarDecl {
    Pos pos;
    std::string name;
    ExprPtr init;  // may be null
};

struct SwitchCase {
    Pos pos;
    ExprPtr test;  // null for default
    std::vector<StmtPtr> body;
};

enum class StmtKind {
    Empty,
    Expression,  // expr
    Var,         // decls
    Function,    // fn
    Return,      // expr (may be null)
    If,          // expr, body, elseBody
    While,       // expr, body
    DoWhile,     // body, expr
    For,         // init (Var or Expression stmt, may be null), expr, update, body
    ForIn,       // varName (declares if `var`), expr (object), body
    Break,
    Continue,
    Block,       // list
    Switch,      // expr, cases
    With,        // expr, body
    TellTarget,  // expr, body
};

struct Stmt {
    StmtKind kind;
    Pos pos;
    ExprPtr expr;
    ExprPtr update;
    StmtPtr init;
    StmtPtr body;
    StmtPtr elseBody;
    std::vector<StmtPtr> list;
    std::vector<VarDecl> decls;
    std::vector<SwitchCase> cases;
    std::unique_ptr<FunctionNode> fn;
    std::string varName;
    bool declares = false;

    Stmt(StmtKind k, Pos p) : kind(k), pos(p) {}
};

// Parses a list of statements. Throws CompileError (with fileName) on the
// first syntax error.
std::vector<StmtPtr> ParseProgram(std::string_view source, const std::string& fileName);

}  // namespace tolv::avm1
