#ifndef CPPJIEBA_SEGMENT_TAGGED_HPP
#define CPPJIEBA_SEGMENT_TAGGED_HPP

#include <string>
#include <utility>
#include <vector>

#include "cppjieba/DictTrie.hpp"
#include "cppjieba/SegmentBase.hpp"

namespace cppjieba {

// A segment that can tag its words with the dictionary's part of speech.
class SegmentTagged : public SegmentBase {
 public:
  SegmentTagged() {}
  virtual ~SegmentTagged() {}

  virtual bool Tag(const std::string& src,
                   std::vector<std::pair<std::string, std::string> >& res) const = 0;
  virtual const DictTrie* GetDictTrie() const = 0;
};

}  // namespace cppjieba

#endif  // CPPJIEBA_SEGMENT_TAGGED_HPP
