/*
 * Throws error number and call site as one Failure, never returning.
 */
#include "services/failure.h"

namespace zh {

void Raise(ErrorNumber number, Site site) { throw Failure{number, site}; }

}  // namespace zh
