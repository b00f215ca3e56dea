// Below, beside (motion), and one include the exceptions let through.
#include "link/connection.h"
#include "motion/spring_follower.h"
#include "plugin/plugin.h"
