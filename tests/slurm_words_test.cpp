// SPDX-License-Identifier: BSD-3-Clause
// Slurm's words read back: its list of nodes, the nodes it will not start a job on, and
// the names it gives hosts that call themselves otherwise.

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "judge/pairs.hpp"
#include "run/slurm.hpp"

namespace {

// sinfo -h -N -o "%N|%n|%t|%E" of a small site: a node in two partitions, one drained
// with a reason of its own that holds a bar, one down and not responding.
const char* const kSinfo =
    "node001|node001.cluster.example|idle|none\n"
    "node001|node001.cluster.example|idle|none\n"
    "node002|node002.cluster.example|drain|exchanges-check: cut | off\n"
    "node003|node003.cluster.example|down*|Not responding\n"
    "gpu1|gpu1-host|mix|none\n"
    "a line of another form\n";

TEST(SlurmWords, SinfoListsEachNodeOnce)
{
    const std::vector<SlurmNode> nodes = read_sinfo(kSinfo);
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[1].name, "node002");
    EXPECT_EQ(nodes[1].state, "drain");
    EXPECT_EQ(nodes[1].reason, "exchanges-check: cut | off");
    EXPECT_EQ(nodes[0].reason, "");
}

TEST(SlurmWords, TheNodesAJobCannotHaveNow)
{
    const std::vector<SlurmNode> nodes = read_sinfo(kSinfo);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "node002 is drained (\"exchanges-check: cut | off\"), node003 is down and not responding (\"Not responding\")"},
        {{"node001", "node002"}, "node002 is drained (\"exchanges-check: cut | off\")"},
        {{"node001"}, ""},
        {{"gpu1"}, "every node it asks for is busy with other jobs"},
        // Asked by the host's own name.
        {{"node003.cluster.example"}, "node003 is down and not responding (\"Not responding\")"},
    };
    for (const auto& [wanted, words] : cases) {
        EXPECT_EQ(unavailable_nodes(nodes, wanted), words) << (wanted.empty() ? "every node" : wanted.front());
    }
    std::string many;
    for (int node = 0; node < 20; ++node) {
        many += "n" + std::to_string(node) + "|n" + std::to_string(node) + "|down|none\n";
    }
    const std::string said = unavailable_nodes(read_sinfo(many), {});
    EXPECT_NE(said.find("n7 is down, and 12 more"), std::string::npos) << said;
}

TEST(SlurmWords, HostsTakeTheNamesSlurmGivesThem)
{
    const std::vector<SlurmNode> nodes = read_sinfo(kSinfo);
    const std::map<std::string, std::string> expected = {
        {"node002.cluster.example", "node002"}, {"gpu1-host", "gpu1"}, {"node003.other", "node003"}};
    EXPECT_EQ(slurm_names({"node001", "node002.cluster.example", "gpu1-host", "node003.other", "stranger"}, nodes),
              expected);
}

// Where each rank's node name is its host's own, hosts take it; where a launcher gave
// every rank the first node's (Hydra passes its environment on), no host does.
TEST(SlurmWords, RanksNameTheirNodeOnlyWhereEachNameIsOneHosts)
{
    const auto placed = [](const std::vector<std::string>& lines) {
        Job job;
        for (std::size_t rank = 0; rank < lines.size(); ++rank) {
            job.out[static_cast<int>(rank)].push_back(lines[rank]);
        }
        return pairs::place(job).hosts;
    };
    EXPECT_EQ(placed({"host vm1 0001 of 3 slurm n1", "host vm1 0001 of 3 slurm n1", "host vm2 0002 of 3 slurm n2"}),
              (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(placed({"host vm1 0001 of 3 slurm n1", "host vm2 0002 of 3 slurm n1", "host vm3 0003 of 3 slurm n1"}),
              (std::vector<std::string>{"vm1", "vm2", "vm3"}));
    EXPECT_EQ(placed({"host vm1 0001 of 2 slurm n1", "host vm2 0002 of 2"}), (std::vector<std::string>{"vm1", "vm2"}));
}

// A job a launcher's line names counts as the check's own only where Slurm says it is
// this user's and was submitted since the run began, a second's slack for Slurm's
// times to the second.
TEST(SlurmWords, AJobsNodesCountOnlyForTheUsersOwnJobOfThisRun)
{
    std::tm moment = {};
    strptime("2027-01-05T04:15:55", "%Y-%m-%dT%H:%M:%S", &moment);
    moment.tm_isdst = -1;
    const double submitted = static_cast<double>(std::mktime(&moment));
    const std::string line = "JobId=41 JobName=exchanges-pairs UserId=alice(1000) GroupId=alice(1000) "
                             "SubmitTime=2027-01-05T04:15:55 NodeList=node[1-2] BatchHost=node1";
    struct Case {
        std::string line;
        unsigned uid;
        double since;
        std::string nodes;
    };
    const Case cases[] = {
        {line, 1000, submitted, "node[1-2]"},
        {line, 1000, submitted + 1, "node[1-2]"},
        {line, 1000, submitted + 2, ""},  // submitted before the run
        {line, 1001, submitted, ""},      // another user's
        {"JobId=41 UserId=alice(1000) SubmitTime=2027-01-05T04:15:55 NodeList=(null)", 1000, submitted, ""},
        {"JobId=41 UserId=alice(1000) SubmitTime=unknown NodeList=node1", 1000, submitted, ""},
        {"JobId=41 ExUserId=alice(1000) SubmitTime=2027-01-05T04:15:55 NodeList=node1", 1000, submitted, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(own_job_nodes(c.line, c.uid, c.since), c.nodes) << c.line << " for " << c.uid;
    }
}

// A full cluster is every node asked for taking jobs and busy with others; one idle,
// one not responding, or none asked for at all, is no full cluster.
TEST(SlurmWords, AFullClusterIsEveryNodeAskedForBusy)
{
    const std::vector<SlurmNode> nodes = {{"n1", "n1", "alloc", ""}, {"n2", "n2", "mix", ""},
                                          {"n3", "n3", "idle", ""}, {"n4", "n4", "mix*", ""}};
    EXPECT_TRUE(every_node_busy(nodes, {"n1", "n2"}));
    EXPECT_FALSE(every_node_busy(nodes, {"n1", "n3"}));
    EXPECT_FALSE(every_node_busy(nodes, {"n1", "n4"}));
    EXPECT_FALSE(every_node_busy(nodes, {"n9"}));
    EXPECT_FALSE(every_node_busy(nodes, {}));
    EXPECT_EQ(unavailable_nodes(nodes, {"n1", "n2"}), "every node it asks for is busy with other jobs");
}

}  // namespace
