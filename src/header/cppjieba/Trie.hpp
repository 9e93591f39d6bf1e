#ifndef CPPJIEBA_TRIE_HPP
#define CPPJIEBA_TRIE_HPP

#include <cassert>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cppjieba/Unicode.hpp"
#include "limonp/LocalVector.hpp"

namespace cppjieba {

const size_t MAX_WORD_LENGTH = 512;
// The floor weight: finite, so it adds like any other log value.
const double MIN_DOUBLE = -3.14e100;
const double MAX_DOUBLE = 3.14e100;

// One dictionary entry.
struct DictUnit {
  Unicode word;
  double weight;  // log relative frequency (raw frequency while loading)
  std::string tag;

  DictUnit() : weight(0.0) {}
};

// One cell of a word graph: the words that begin at this rune, as the index
// of their last rune and their entry (none when the rune starts no word of
// its own), shortest first.
struct Dag {
  RuneStr runestr;
  limonp::LocalVector<std::pair<size_t, const DictUnit*> > nexts;
  const DictUnit* pInfo;
  double weight;

  Dag() : pInfo(nullptr), weight(0.0) {}
};

typedef Rune TrieKey;

class TrieNode {
 public:
  typedef std::unordered_map<TrieKey, TrieNode*> NextMap;

  TrieNode() : next(nullptr), ptValue(nullptr) {}

  NextMap* next;  // created with the first child, so leaves cost no map
  const DictUnit* ptValue;
};

class Trie {
 public:
  Trie(const std::vector<Unicode>& keys, const std::vector<const DictUnit*>& valuePointers)
      : root_(new TrieNode) {
    CreateTrie(keys, valuePointers);
  }
  ~Trie() { DeleteNode(root_); }
  Trie(const Trie&) = delete;
  Trie& operator=(const Trie&) = delete;

  // The entry of exactly the word begin..end, or none.
  const DictUnit* Find(RuneStrArray::const_iterator begin, RuneStrArray::const_iterator end) const {
    if (end == begin) {
      return nullptr;
    }
    const TrieNode* ptNode = root_;
    for (RuneStrArray::const_iterator it = begin; it != end; ++it) {
      ptNode = Child(ptNode, it->rune);
      if (ptNode == nullptr) {
        return nullptr;
      }
    }
    return ptNode->ptValue;
  }

  // The word graph of begin..end; no word longer than max_word_len runes.
  void Find(RuneStrArray::const_iterator begin, RuneStrArray::const_iterator end,
            std::vector<Dag>& res, size_t max_word_len = MAX_WORD_LENGTH) const {
    assert(root_ != nullptr);
    res.clear();
    res.resize(end - begin);
    for (size_t i = 0; i < size_t(end - begin); ++i) {
      Dag& cell = res[i];
      cell.runestr = *(begin + i);
      const TrieNode* ptNode = Child(root_, cell.runestr.rune);
      if (ptNode == nullptr) {
        cell.nexts.push_back(std::pair<size_t, const DictUnit*>(i, nullptr));
        continue;
      }
      cell.nexts.push_back(std::pair<size_t, const DictUnit*>(i, ptNode->ptValue));
      for (size_t j = i + 1; j < size_t(end - begin) && (j - i + 1) <= max_word_len; ++j) {
        ptNode = Child(ptNode, (begin + j)->rune);
        if (ptNode == nullptr) {
          break;
        }
        if (ptNode->ptValue != nullptr) {
          cell.nexts.push_back(std::pair<size_t, const DictUnit*>(j, ptNode->ptValue));
        }
      }
    }
  }

  void InsertNode(const Unicode& key, const DictUnit* ptValue) {
    if (key.begin() == key.end()) {
      return;
    }
    TrieNode* ptNode = root_;
    for (Unicode::const_iterator citer = key.begin(); citer != key.end(); ++citer) {
      if (ptNode->next == nullptr) {
        ptNode->next = new TrieNode::NextMap;
      }
      TrieNode*& child = (*ptNode->next)[*citer];
      if (child == nullptr) {
        child = new TrieNode;
      }
      ptNode = child;
    }
    assert(ptNode != nullptr);
    ptNode->ptValue = ptValue;
  }

 private:
  static const TrieNode* Child(const TrieNode* node, TrieKey key) {
    if (node->next == nullptr) {
      return nullptr;
    }
    TrieNode::NextMap::const_iterator it = node->next->find(key);
    return it == node->next->end() ? nullptr : it->second;
  }

  void CreateTrie(const std::vector<Unicode>& keys,
                  const std::vector<const DictUnit*>& valuePointers) {
    if (valuePointers.empty() || keys.empty()) {
      return;
    }
    assert(keys.size() == valuePointers.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      InsertNode(keys[i], valuePointers[i]);
    }
  }

  // Releases a node after everything below it. Iterative, so that a word of
  // any length in a crafted dictionary cannot exhaust the stack.
  static void DeleteNode(TrieNode* node) {
    if (node == nullptr) {
      return;
    }
    std::vector<std::pair<TrieNode*, bool> > stack;
    stack.push_back(std::make_pair(node, false));
    while (!stack.empty()) {
      std::pair<TrieNode*, bool>& top = stack.back();
      TrieNode* current = top.first;
      if (top.second || current->next == nullptr) {
        stack.pop_back();
        delete current->next;
        delete current;
        continue;
      }
      top.second = true;
      for (TrieNode::NextMap::iterator it = current->next->begin(); it != current->next->end();
           ++it) {
        stack.push_back(std::make_pair(it->second, false));
      }
    }
  }

  TrieNode* root_;
};

}  // namespace cppjieba

#endif  // CPPJIEBA_TRIE_HPP
