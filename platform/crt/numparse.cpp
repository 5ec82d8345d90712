/*
 * Parses numbers with strtod_l in a C locale created once, so '.' is always the decimal point.
 */
#include "crt/numparse.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace crt {

namespace {
locale_t cLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}
} // namespace

double atof(const char *text)
{
    // A null pointer gives 0.
    if (!text)
        return 0.0;
    return strtod_l(text, nullptr, cLocale());
}

} // namespace crt
