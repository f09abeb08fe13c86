// Ostrelfront: edits every setting, writes KJ.ini and starts the encoder.
#include "frontend/window/front.h"
#include "platform/system.h"

int main() {
  // Closed descriptors 0-2 go to /dev/null first: no file the front end opens takes one of them.
  openstandardfiles();
  return guimain();
}
