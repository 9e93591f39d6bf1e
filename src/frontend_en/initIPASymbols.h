#pragma once
// The acoustic model's 178 symbols: a symbol's id is its index.
#include <string>
#include <vector>

constexpr int kIpaSymbolCount = 178;

// The symbols in id order, one code point each.
const std::wstring& ipaSymbolString();

// Appends the symbols as UTF-8 strings (177 of them: without U+0289, and
// with an empty string for the combining vertical line below U+0329).
void initIPASymbols(std::vector<std::string>& symbols);
