#include "tvxFca/data_access/fc_inventory_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/helper_program.h"

namespace {

bool g_in_process_for_tests = false;

std::string seconds_text(int seconds)
{
    return std::to_string(seconds) + " s";
}

// fc_inventory_failed()'s words for a child that did not hand back a whole
// inventory: with the call it was in, how the call ended it; without one,
// how the child ended.
std::string failure_of(const ChildProcess& child, const FcInventory& inventory)
{
    const bool in_call = inventory.lastCallStarted.has_value();
    if (child.state() == ChildProcess::State::NotStarted)
        return "the helper " + child.describe_end();
    if (child.state() == ChildProcess::State::Killed &&
        child.killed_for() == ChildProcess::KillReason::DeadlinePassed)
        return in_call ? "did not return within " + seconds_text(kFcInventoryDeadlineSeconds) +
                             ": the FC inventory was stopped"
                       : "the helper did not end within " +
                             seconds_text(kFcInventoryDeadlineSeconds);
    if (child.state() == ChildProcess::State::Ended && WIFSIGNALED(child.wait_status()))
        return in_call ? "crashed the FC inventory: " + signal_text(WTERMSIG(child.wait_status()))
                       : "the helper " + child.describe_end();
    if (!inventory.otherBuild.empty())
        return "the helper is another build of the agent (" + inventory.otherBuild +
               "): restart the agent";
    if (inventory.malformed)
        return in_call ? "was followed by records that could not be read"
                       : "the helper's records could not be read";
    return in_call ? "ended the FC inventory: the helper " + child.describe_end()
                   : "the helper " + child.describe_end() + " before its last record";
}

}  // namespace

void FcInventoryChild::start()
{
    started_ = true;
    in_process_ = g_in_process_for_tests;
    if (in_process_) {
        FcInventoryWriter out;
        take_fc_inventory(out);
        in_process_records_ = out.bytes();
        return;
    }
    const auto deadline =
        ChildProcess::Clock::now() + std::chrono::seconds(kFcInventoryDeadlineSeconds);
    child_.start(helper_command(kFcInventoryHelperMode), deadline, kFcInventoryOutputMax);
}

bool FcInventoryChild::advance()
{
    return in_process_ || child_.advance();
}

void FcInventoryChild::wait()
{
    if (!in_process_)
        child_.wait();
}

FcInventory FcInventoryChild::take()
{
    if (in_process_)
        return read_fc_inventory(in_process_records_);
    FcInventory inventory = read_fc_inventory(child_.output());
    child_.output().clear();
    if (inventory.complete)
        return inventory;
    if (child_.state() == ChildProcess::State::Killed &&
        child_.killed_for() == ChildProcess::KillReason::Abandoned)
        inventory.stopped = true;
    inventory.failure = failure_of(child_, inventory);
    return inventory;
}

FcInventory take_fc_inventory_now()
{
    FcInventoryChild child;
    child.start();
    child.wait();
    return child.take();
}

int fc_inventory_helper_main()
{
    // The records go out on what was standard output; what the libraries
    // print there goes to standard error instead (nowhere without one).
    const int records = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (records < 0)
        return 1;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere < 0 || dup2(nowhere, STDOUT_FILENO) < 0)
            return 1;
        close(nowhere);
    }
    // The child never outlives the agent, nor, whatever happens to the
    // agent, twice its deadline.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(2 * kFcInventoryDeadlineSeconds);
    FcInventoryWriter out(records);
    take_fc_inventory(out);
    return out.written() ? 0 : 1;
}

void fc_inventory_in_process_for_tests(bool in_process)
{
    g_in_process_for_tests = in_process;
}
