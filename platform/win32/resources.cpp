// On Windows the resource compiler has put the program's resources into the
// executable, where FindResource and the rest find them: registering the
// same data again has nothing left to do.
#include "platform/resources.h"

namespace platform {

void RegisterResources(const ResourceEntry*, size_t) {}
void RemoveResources(const ResourceEntry*, size_t) {}

}  // namespace platform
