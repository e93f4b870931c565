/*
 * Turns a line of text into a tree and computes its value. Parse splits the text into a doubly
 * linked token list, hangs the contents of each bracket pair under its opener, and then rewrites
 * the lists so that operators end up in groups with their operands. Evaluate walks that tree,
 * expecting lists of one, two or three tokens: a term, a unary or a binary operation. A node owns
 * its successor and its sub-list, while the back pointer owns nothing and must be mended when
 * nodes move. Parse has to succeed before Evaluate gives a meaningful value.
 */
#include "debugger/LineParser.h"

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextUtil.h"

namespace
{
bool InTable(const std::string &text, const char *const table[], unsigned int tableSize)
{
	for(unsigned int i = 0; i < tableSize; ++i)
	{
		if(text == table[i]) return true;
	}
	return false;
}

bool IsOpener(const std::string &t) { return "(" == t || "[" == t || "{" == t; }
bool IsCloser(const std::string &t) { return ")" == t || "]" == t || "}" == t; }

// Wrapping two's-complement arithmetic: signed overflow is no error here.
int64_t Wrap(uint64_t v) { return (int64_t)v; }

void PrintLine(const std::string &line) { ConsoleOut() << line << std::endl; }

// The deepest chain of sub-lists below the list, walked without recursion.
unsigned int TreeDepth(const LineParser::Token *first)
{
	std::vector<std::pair<const LineParser::Token *, unsigned int>> work;
	unsigned int deepest = 0;
	// Depth counts lists, so a flat list is 1, "(1+2)" before operator grouping is 2, and an empty
	// tree gives 0 because the inner loop does not run for a null node.
	work.push_back({first, 1});
	while(!work.empty())
	{
		const auto [node, depth] = work.back();
		work.pop_back();
		for(const auto *t = node; nullptr != t; t = t->next.get())
		{
			if(deepest < depth) deepest = depth;
			if(t->subList) work.push_back({t->subList.get(), depth + 1});
		}
	}
	return deepest;
}
} // namespace

LineParser::Token::~Token()
{
	if(!next && !subList) return;
	std::vector<std::unique_ptr<Token>> work;
	work.push_back(std::move(next));
	work.push_back(std::move(subList));
	while(!work.empty())
	{
		std::unique_ptr<Token> node = std::move(work.back());
		work.pop_back();
		if(!node) continue;
		// Take the children first, so that the node's own destructor finds nothing to free.
		work.push_back(std::move(node->next));
		work.push_back(std::move(node->subList));
	}
}

LineParser::~LineParser()
{
	FreeTree(std::move(tokenList));
}

void LineParser::FreeTree(std::unique_ptr<Token> list)
{
	list.reset();
}

bool LineParser::Parse(const std::string &text)
{
	static const char *const level1[] = {"*", "/", "%"};
	static const char *const level2[] = {"+", "-"};
	// These five share one level, so they run left to right with no order among them: "1|2==2" is
	// (1|2)==2, which is 0, where C would compare first.
	static const char *const level3[] = {"==", "!=", "|", "&", "^"};

	SplitTokens(text);
	Token *closer = nullptr;
	if(!CheckBracketPairs(tokenList.get(), nullptr, closer, 0)) return false;
	FoldBracketGroups(tokenList.get());
	// Runs before the binary levels, so that a sign binds tighter than any of them: "2*-3" becomes
	// 2, * and a group holding - and 3, the three tokens a binary group needs.
	GroupUnaryOperators(tokenList.get());
	// Each level nests one group per operator; the next level walks that nesting recursively.
	for(const auto &level : {std::pair{level1, 3u}, std::pair{level2, 2u}, std::pair{level3, 5u}})
	{
		GroupBinaryOperators(tokenList, level.first, level.second);
		// A chain of n operators of one level nests n+1 lists, so "1+1+..." passes with 1023
		// additions and fails with 1024.
		if(MAX_TREE_DEPTH < TreeDepth(tokenList.get()))
		{
			PrintLine("Expression nested too deeply.");
			return false;
		}
	}
	return true;
}

int64_t LineParser::Evaluate(void)
{
	errorFlag = false;
	errorText.clear();
	return EvaluateNode(tokenList.get());
}

std::string LineParser::CustomOperatorPrefix(const char *) const { return std::string(); }
bool LineParser::IsCustomUnaryOperator(const std::string &) const { return false; }
int64_t LineParser::EvaluateCustomTerm(const Token *) { return 0; }
int64_t LineParser::EvaluateCustomUnary(const Token *, int64_t) { return 0; }
int64_t LineParser::EvaluateCustomBinary(const Token *, int64_t, int64_t) { return 0; }

int64_t LineParser::ParseNumber(const std::string &token) const
{
	const char *p = token.c_str();
	while(' ' == *p || '\t' == *p) ++p;
	bool negative = false;
	if('+' == *p || '-' == *p) negative = ('-' == *p++);
	uint64_t v = 0;
	// Stops at the first character that is not a digit, so "12ab" gives 12 and a text without
	// digits gives 0. Too many digits wrap modulo 2^64.
	for(; '0' <= *p && *p <= '9'; ++p) v = v * 10 + (uint64_t)(*p - '0');
	return Wrap(negative ? 0 - v : v);
}

std::string LineParser::OperatorTokenAt(const char *text)
{
	if(('!' == text[0] || '=' == text[0]) && '=' == text[1]) return std::string(text, 2);
	// strchr also finds the terminating zero of its string, so the end of the text has to be
	// excluded first.
	if(0 != text[0] && nullptr != std::strchr("%&()*+-/[]^{|}~", text[0])) return std::string(1, text[0]);
	return std::string();
}

void LineParser::SplitTokens(const std::string &text)
{
	FreeTree(std::move(tokenList));
	std::vector<std::unique_ptr<Token>> tokens;
	std::string word;
	bool inWord = false;
	auto flushWord = [&]() {
		if(!word.empty()) tokens.push_back(std::make_unique<Token>(std::move(word), false));
		word.clear();
		inWord = false;
	};
	for(size_t pos = 0; pos < text.size();)
	{
		const char *rest = text.c_str() + pos;
		// Asked wherever the scan stands, even in the middle of a word, and before the built-in
		// operators, so a subclass can claim text that would otherwise be split differently.
		std::string op = CustomOperatorPrefix(rest);
		bool custom = !op.empty();
		if(!custom) op = OperatorTokenAt(rest);
		if(!op.empty())
		{
			flushWord();
			// Has to precede the push, which moves op away and leaves its size unspecified.
			pos += op.size();
			tokens.push_back(std::make_unique<Token>(std::move(op), custom));
			continue;
		}
		const char c = text[pos++];
		const bool blank = (' ' == c || '\t' == c);
		if(!inWord)
		{
			if(!blank)
			{
				word.push_back(c);
				inWord = true;
			}
		}
		else if(blank) flushWord();
		else word.push_back(c);
	}
	flushWord();
	// Link from the back, so that each node takes over the rest of the list.
	for(size_t i = tokens.size(); 1 < i; --i)
	{
		tokens[i - 1]->previous = tokens[i - 2].get();
		tokens[i - 2]->next = std::move(tokens[i - 1]);
	}
	if(!tokens.empty()) tokenList = std::move(tokens[0]);
}

bool LineParser::CheckBracketPairs(Token *first, const Token *opener, Token *&closer, unsigned int depth)
{
	for(Token *t = first; nullptr != t;)
	{
		if(IsOpener(t->text))
		{
			if(MAX_BRACKET_DEPTH <= depth)
			{
				PrintLine("Brackets nested too deeply.");
				return false;
			}
			Token *inner = nullptr;
			// Given an opener, the call succeeds only at the matching closer, so inner is not null
			// below.
			if(!CheckBracketPairs(t->next.get(), t, inner, depth + 1)) return false;
			// The tokens between the pair become the opener's sub-list; the closer follows it.
			Token *beforeCloser = inner->previous;
			if(beforeCloser != t)
			{
				std::unique_ptr<Token> sub = std::move(t->next);
				// sub must already own the inner tokens here, or this assignment would destroy
				// them. "( 1 + 2 )" becomes the opener followed directly by its closer, with 1 + 2
				// as the sub-list; an empty pair skips this and has no sub-list.
				t->next = std::move(beforeCloser->next);
				sub->previous = nullptr;
				t->subList = std::move(sub);
				inner->previous = t;
			}
			t = inner->next.get();
			continue;
		}
		if(IsCloser(t->text))
		{
			if(nullptr == opener)
			{
				closer = t;
				return true;
			}
			const char want = ('(' == opener->text[0] ? ')' : ('[' == opener->text[0] ? ']' : '}'));
			if(want != t->text[0])
			{
				PrintLine("Opening and closing mismatch!");
				return false;
			}
			closer = t;
			return true;
		}
		t = t->next.get();
	}
	if(nullptr != opener)
	{
		PrintLine("Unclosed: " + opener->text);
		return false;
	}
	closer = nullptr;
	return true;
}

void LineParser::FoldBracketGroups(Token *first)
{
	for(Token *t = first; nullptr != t; t = t->next.get())
	{
		if(t->subList) FoldBracketGroups(t->subList.get());
		if(IsOpener(t->text) && t->next)
		{
			// The closer directly follows its opener by now, so the two merge into one token such
			// as "()", which later passes treat as a single operand.
			t->text += t->next->text;
			std::unique_ptr<Token> removed = std::move(t->next);
			t->next = std::move(removed->next);
			if(t->next) t->next->previous = t;
		}
	}
}

void LineParser::GroupUnaryOperators(Token *first)
{
	static const char *const unary[] = {"+", "-", "~"};
	static const char *const prefixContext[] = {"+", "-", "*", "/", "%", "|", "&", "^", "~",
	                                            "(", ")", "[", "]", "{", "}", "==", "!="};
	for(Token *t = first; nullptr != t; t = t->next.get())
	{
		if(t->subList) GroupUnaryOperators(t->subList.get());
	}
	for(Token *t = first; nullptr != t; t = t->next.get())
	{
		// An operator is unary at the start of a list or after another operator. A folded group
		// reads "()", which is not in the table, so the minus in "(1)-2" stays binary.
		const bool prefixPosition = (nullptr == t->previous) || InTable(t->previous->text, prefixContext, 17);
		if(!prefixPosition || !t->next) continue;
		if(!InTable(t->text, unary, 3) && !IsCustomUnaryOperator(t->text)) continue;
		auto op = std::make_unique<Token>(std::move(t->text), t->customMark);
		op->subList = std::move(t->subList);
		std::unique_ptr<Token> operand = std::move(t->next);
		t->next = std::move(operand->next);
		if(t->next) t->next->previous = t;
		operand->previous = op.get();
		op->next = std::move(operand);
		t->text = "()";
		t->customMark = false;
		t->subList = std::move(op);
	}
}

void LineParser::GroupBinaryOperators(std::unique_ptr<Token> &list, const char *const table[], unsigned int tableSize)
{
	for(Token *t = list.get(); nullptr != t; t = t->next.get())
	{
		if(t->subList) GroupBinaryOperators(t->subList, table, tableSize);
	}
	Token *L = list.get();
	while(nullptr != L && L->next && L->next->next)
	{
		Token *O = L->next.get();
		if(!InTable(O->text, table, tableSize))
		{
			L = O;
			continue;
		}
		Token *R = O->next.get();
		// Cuts the list behind R, so that the group takes just three tokens with it when L->next
		// moves.
		std::unique_ptr<Token> rest = std::move(R->next);
		auto copy = std::make_unique<Token>(L->text, false);
		copy->subList = std::move(L->subList);
		copy->next = std::move(L->next);
		copy->next->previous = copy.get();
		// L stays where it is as the finished group and serves as the left operand of the next
		// operator: "8-3-2" becomes ((8-3)-2), which is 3.
		L->text = "()";
		L->subList = std::move(copy);
		L->next = std::move(rest);
		if(L->next) L->next->previous = L;
	}
}

void LineParser::Error(const std::string &message)
{
	errorFlag = true;
	errorText = message;
	PrintLine(message);
}

int64_t LineParser::EvaluateOperand(const Token *node)
{
	if(node->subList) return EvaluateNode(node->subList.get());
	return ParseNumber(node->text);
}

int64_t LineParser::EvaluateNode(const Token *first)
{
	if(nullptr == first) return 0;
	const Token *second = first->next.get();
	if(nullptr == second)
	{
		return first->customMark ? EvaluateCustomTerm(first) : EvaluateOperand(first);
	}
	const Token *third = second->next.get();
	if(nullptr == third)
	{
		if(first->customMark) return EvaluateCustomUnary(first, EvaluateOperand(second));
		const int64_t v = EvaluateOperand(second);
		if("+" == first->text) return v;
		if("-" == first->text) return Wrap(0 - (uint64_t)v);
		if("~" == first->text) return ~v;
		Error("Unsupported unary operator: " + first->text);
		return 0;
	}
	if(nullptr != third->next)
	{
		Error("Decomposition failed.");
		return 0;
	}
	const int64_t left = EvaluateOperand(first);
	const int64_t right = EvaluateOperand(third);
	if(first->customMark) return EvaluateCustomBinary(first, left, right);
	const std::string &op = second->text;
	if("==" == op) return left == right ? 1 : 0;
	if("!=" == op) return left != right ? 1 : 0;
	if("*" == op) return Wrap((uint64_t)left * (uint64_t)right);
	if("+" == op) return Wrap((uint64_t)left + (uint64_t)right);
	if("-" == op) return Wrap((uint64_t)left - (uint64_t)right);
	if("|" == op) return left | right;
	if("&" == op) return left & right;
	if("^" == op) return left ^ right;
	if("/" == op || "%" == op)
	{
		if(0 == right)
		{
			Error("Division by zero.");
			return 0;
		}
		// The one quotient that does not fit: the most negative value by -1 wraps to itself.
		if(-1 == right) return "/" == op ? Wrap(0 - (uint64_t)left) : 0;
		// C++ division truncates toward zero: -7/2 is -3 and -7%2 is -1. The checks above keep out
		// the divisors 0 and -1.
		return "/" == op ? left / right : left % right;
	}
	Error("Unsupported binary operator: " + op);
	return 0;
}

int64_t TownsLineParserHexadecimal::ParseNumber(const std::string &token) const
{
	if(3 <= token.size() && '\'' == token[0] && 0 != token[1] && '\'' == token[2]) return (int8_t)token[1];
	std::string upper = token;
	ToUpperInPlace(upper);
	// Names go before digits, because a register name can begin with a hexadecimal digit, as CS
	// does.
	if(const int reg = RegisterNumberFromName(upper.c_str()); 0 != reg) return (int64_t)cpu.RegisterValueByNumber(reg);
	// Reads the digits as a signed 32-bit value, so FFFFFFFF is -1 and adding it steps back by
	// one.
	return (int32_t)ParseHexDigits(token.c_str());
}

DebuggerAddress ParseAddressWithOffsetExpression(const std::string &text, const i486DXCommon &cpu)
{
	DebuggerAddress addr = ParseAddressText(text);
	const auto colon = text.find(':');
	const std::string expression = (std::string::npos == colon ? text : text.substr(colon + 1));
	TownsLineParserHexadecimal parser(cpu);
	// The cast keeps the low 32 bits, so a negative result wraps: "DS:0-1" gives offset FFFFFFFF.
	// The offset ParseAddressText found is replaced in either branch.
	if(parser.Parse(expression)) addr.offset = (uint32_t)parser.Evaluate();
	else
	{
		ConsoleOut() << "Error in offset description." << std::endl;
		addr.offset = 0;
	}
	return addr;
}
