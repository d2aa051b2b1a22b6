// A test of the built programs on one diskette the peers made: cpmtools
// writes the files into a raw image in the test's format, the layout is laid
// out physically as an ImageDisk file, and the format's KVFORMS.DEF stands
// beside them in a scratch folder of the test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cpm_peer.h"
#include "scratch_folder.h"

namespace kvtest {

class PeerDisketteTest : public testing::TestWithParam<PeerFormat> {
protected:
    PeerFormat f;
    std::string folder, raw, imd, error;

    // Call with ASSERT_NO_FATAL_FAILURE from SetUp.
    void makePeerDiskette(const std::string& area, const std::vector<CpmFile>& files) {
        f = GetParam();
        folder = scratchFolder(area + "-" + f.name);
        raw = makeRawImage(folder, f, files, &error);
        ASSERT_FALSE(raw.empty()) << error;
        imd = rawToImd(folder, f, raw, &error);
        ASSERT_TRUE(error.empty()) << error;
        writeFileBytes(folder + "/KVFORMS.DEF", kvformsText(f));
    }

    // What cpmcp copies out of user area `user` of the raw image.
    std::map<std::string, std::string> peerCopies(int user) {
        std::string copyError;
        auto files = cpmcpCopies(folder, f.name, raw, user, &copyError);
        EXPECT_EQ(copyError, "");
        return files;
    }
};

}  // namespace kvtest
