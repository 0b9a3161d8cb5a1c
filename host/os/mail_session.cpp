// The runtime's mail connection: a mailsession that the application logs on
// and hands to whoever sends mail.
#include "host/runtime/host_class.h"

namespace qmrt {

QMRT_HOST_CLASS(mailsession) { return HostClassBuilder("mailsession", "nonvisualobject").build(); }

}  // namespace qmrt
