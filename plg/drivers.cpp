// The drivers of the general plug-in's two builds, registered when the library loads.
#include "plg/mercury200/merc200_driver.h"

namespace tarvik::plg {
namespace {

struct TDriversRegistration {
    TDriversRegistration() {
        static TMerc200Driver mercury200;
        RegisterPlgDriver(&mercury200);
    }
} registration;

}  // namespace
}  // namespace tarvik::plg
