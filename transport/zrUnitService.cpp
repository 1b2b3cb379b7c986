/*
 * Tests the length before the byte, so text without a zero byte ends at length.
 */
#include "zrUnitService.h"

namespace zrUnitService {

QString textUntilZero(const char *bytes, int length)
{
    int end = 0;
    while (end < length && bytes[end] != '\0')
        ++end;
    return QString::fromUtf8(bytes, end);
}

} // namespace zrUnitService
