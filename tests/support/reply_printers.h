// Readable failures for tables of the rules' replies to the page.
#pragma once

#include <ostream>

#include "rules/links_rules.h"

namespace sorvanta_lib {

inline void PrintTo(const PageScript& s, std::ostream* os) { *os << "eval " << s.script; }
inline void PrintTo(const QueuedLink& l, std::ostream* os) { *os << "queue " << l.link; }

}  // namespace sorvanta_lib
