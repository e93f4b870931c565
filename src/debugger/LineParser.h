// LineParser: one line of text as a tree of tokens, evaluated to a signed 64-bit integer
// (brackets, unary + - ~, and * / % over + - over == != | & ^, each level left to right).
// Subclasses add prefix keywords, their own number syntax, terms and operators.
// TownsLineParserHexadecimal reads hexadecimal numbers, quoted characters and CPU register names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "debugger/DebuggerAddress.h"

class LineParser
{
public:
	// Deeper bracket nesting, or a deeper tree of operator groups, makes Parse fail: the
	// parser and the evaluator walk the tree recursively.
	enum
	{
		MAX_BRACKET_DEPTH = 256,
		MAX_TREE_DEPTH = 1024,
	};

	struct Token
	{
		std::string text;
		bool customMark = false;
		std::unique_ptr<Token> next;
		Token *previous = nullptr;
		std::unique_ptr<Token> subList;

		Token() = default;
		Token(std::string text, bool customMark) : text(std::move(text)), customMark(customMark) {}
		// Frees the rest of the list and the sub-lists without one call per node.
		~Token();
		Token(const Token &) = delete;
		Token &operator=(const Token &) = delete;
	};

	bool errorFlag = false;
	std::string errorText;
	std::unique_ptr<Token> tokenList;

	LineParser() = default;
	virtual ~LineParser();
	LineParser(const LineParser &) = delete;
	LineParser &operator=(const LineParser &) = delete;

	// False when the brackets do not pair (the message is printed).
	bool Parse(const std::string &text);
	// Clears the error flag and text, then evaluates the last parsed tree.
	int64_t Evaluate(void);

	virtual std::string CustomOperatorPrefix(const char *remainingText) const;
	virtual bool IsCustomUnaryOperator(const std::string &tokenText) const;
	virtual int64_t EvaluateNode(const Token *first);
	virtual int64_t EvaluateOperand(const Token *node);
	virtual int64_t ParseNumber(const std::string &token) const;
	virtual int64_t EvaluateCustomTerm(const Token *node);
	virtual int64_t EvaluateCustomUnary(const Token *op, int64_t value);
	virtual int64_t EvaluateCustomBinary(const Token *first, int64_t left, int64_t right);

	static void FreeTree(std::unique_ptr<Token> list);

protected:
	void SplitTokens(const std::string &text);
	// The built-in operator at the position, or empty.
	static std::string OperatorTokenAt(const char *text);
	// On success returns the closer that ended the check (null at the end of the list).
	bool CheckBracketPairs(Token *first, const Token *opener, Token *&closer, unsigned int depth);
	void FoldBracketGroups(Token *first);
	void GroupUnaryOperators(Token *first);
	void GroupBinaryOperators(std::unique_ptr<Token> &list, const char *const table[], unsigned int tableSize);
	void Error(const std::string &message);
};

class TownsLineParserHexadecimal : public LineParser
{
public:
	const i486DXCommon &cpu;

	explicit TownsLineParserHexadecimal(const i486DXCommon &cpu) : cpu(cpu) {}
	int64_t ParseNumber(const std::string &token) const override;
};

// The address part as ParseAddressText reads it; the offset is the value of the expression after
// the first colon (or of the whole text), evaluated with the CPU's registers.
DebuggerAddress ParseAddressWithOffsetExpression(const std::string &text, const i486DXCommon &cpu);
