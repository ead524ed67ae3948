/*
 * Restores process-wide analytics state: the detected objects' colour counter.
 */
#include "analytics/reset_for_tests.h"

#include "analytics/model/va_object.h"

namespace analytics {

void ResetForTests()
{
    CVAObject::ResetColourCounter();
}

} // namespace analytics
