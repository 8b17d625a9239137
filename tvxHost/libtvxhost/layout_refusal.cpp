#include "tvxHost/libtvxhost/layout_refusal.h"

#include "main/logging.h"

void LayoutRefusal::refused()
{
    if (reported_)
        return;
    reported_ = true;
    agent_syslog("tvxHost: \"%s\" printed a layout the agent does not read; its table stays "
                 "empty.\n",
                 command_);
}
