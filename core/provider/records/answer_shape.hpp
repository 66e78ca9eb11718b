#pragma once

#include <string>
#include <string_view>

namespace quillset {

// The shape of a JSON answer with every value left out, for messages about
// answers that lack what success needs: {"id":"","name":text,"parents":[1 × text]}.
// Keys stay; a text shows only whether it is empty; numbers, arrays and
// nesting past four levels are summarized. A body that is not JSON is named
// by its length alone. Nothing the answer carried (a token, a name) is quoted.
std::string answer_shape(std::string_view body);

}  // namespace quillset
