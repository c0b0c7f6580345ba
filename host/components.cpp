/*
 * Registers the TestLog component type, declaring no fields or methods here.
 */
#include "host/test_log.h"

namespace host {

ENGINE_DEFINE_TYPE(TestLog, "TestLog", [](engine::TypeBuilder<TestLog>&) {})

}  // namespace host
