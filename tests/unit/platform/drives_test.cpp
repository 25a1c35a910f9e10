// Unit tests for the drive list: mountinfo text from a desktop with USB stick, CD, shares,
// snaps and a bind mount, and the JSON form of the machine's own list.
#include "platform/drives.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>


namespace {

// /proc/self/mountinfo of a desktop, cut down to the kinds of mounts that matter.
std::string fixture_text() {
    return R"(22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro
23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw
24 22 0:22 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw
25 22 0:5 / /dev rw,nosuid,relatime shared:2 - devtmpfs udev rw,size=8000000k
26 22 0:25 / /run rw,nosuid,nodev,noexec,relatime shared:5 - tmpfs tmpfs rw,size=1600000k
27 22 8:1 / /boot/efi rw,relatime shared:30 - vfat /dev/sda1 rw,fmask=0077
28 22 7:3 / /snap/core22/1234 ro,nodev,relatime shared:40 - squashfs /dev/loop3 ro
29 22 8:3 / /home rw,relatime shared:31 - ext4 /dev/sda3 rw
30 22 8:17 / /media/anna/MEIN\040STICK rw,nosuid,nodev,relatime shared:50 - vfat /dev/sdb1 rw,uid=1000
31 22 11:0 / /media/anna/CDROM ro,nosuid,nodev,relatime shared:51 - iso9660 /dev/sr0 ro
32 22 0:50 / /mnt/nas rw,relatime shared:52 - nfs4 nas.local:/export/backup rw,vers=4.2
33 22 0:51 / /mnt/share rw,relatime shared:53 - cifs //server/share rw,vers=3.1.1
34 22 0:52 / /home/anna/remote rw,nosuid,nodev,relatime shared:54 - fuse.sshfs anna@host:/data rw
35 22 8:3 /anna/Musik /srv/musik rw,relatime shared:31 - ext4 /dev/sda3 rw
36 22 0:26 / /tmp rw,nosuid,nodev shared:60 - tmpfs tmpfs rw
37 22 0:53 / /run/user/1000/gvfs rw,nosuid,nodev,relatime shared:61 - fuse.gvfsd-fuse gvfsd-fuse rw
38 22 8:33 / /run/media/anna/Backup rw,nosuid,nodev,relatime shared:62 - ext4 /dev/sdc1 rw
39 22 0:54 / /overlay rw,relatime - overlay overlay rw,lowerdir=/a
this line is not a mount
)";
}

}  // namespace

TEST(DriveParse, ReadsFieldsAndUndoesEscapes) {
    const std::vector<mount_entry> mounts = drive_parse_mountinfo(fixture_text());
    ASSERT_EQ(mounts.size(), 18u);  // the line that is no mount is skipped
    const mount_entry& stick = mounts[8];
    EXPECT_EQ(stick.device, "8:17");
    EXPECT_EQ(stick.root, "/");
    EXPECT_EQ(stick.mount_point, "/media/anna/MEIN STICK");
    EXPECT_EQ(stick.fs_type, "vfat");
    EXPECT_EQ(stick.source, "/dev/sdb1");
    // Optional fields of any number stand before the dash.
    EXPECT_EQ(mounts[10].fs_type, "nfs4");
    EXPECT_EQ(mounts[10].source, "nas.local:/export/backup");
    EXPECT_EQ(mounts[13].root, "/anna/Musik");
}

TEST(DriveSelect, KeepsBackupPlacesWithTheirKind) {
    const std::set<std::string> removable_devices{"8:17", "8:33"};
    const std::vector<drive_entry> drives = drive_select(
        drive_parse_mountinfo(fixture_text()),
        [&](const mount_entry& mount) { return removable_devices.count(mount.device) != 0; });
    std::vector<std::pair<std::string, drive_kind>> seen;
    for (const drive_entry& drive : drives) seen.emplace_back(drive.mount.mount_point, drive.kind);
    const std::vector<std::pair<std::string, drive_kind>> expected{
        {"/", drive_kind::fixed},
        {"/home", drive_kind::fixed},
        {"/media/anna/MEIN STICK", drive_kind::removable},
        {"/mnt/nas", drive_kind::network},
        {"/mnt/share", drive_kind::network},
        {"/home/anna/remote", drive_kind::network},
        {"/run/media/anna/Backup", drive_kind::removable},
    };
    // Not listed: /proc, /sys, /dev, /run, /tmp (pseudo), /boot/efi, the snap, the CD, the
    // bind mount of /home at /srv/musik, the desktop's own fuse mount and the overlay.
    EXPECT_EQ(seen, expected);
}

TEST(DriveSelect, BindMountSeenFirstGivesWayToTheWholeFileSystem) {
    const std::string text =
        "40 1 8:5 /data/sub /srv/sub rw - ext4 /dev/sda5 rw\n"
        "41 1 8:5 / /data rw - ext4 /dev/sda5 rw\n";
    const std::vector<drive_entry> drives =
        drive_select(drive_parse_mountinfo(text), [](const mount_entry&) { return false; });
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].mount.mount_point, "/data");
}

TEST(DriveSelect, NothingWorthListingGivesEmptyList) {
    const std::string text = "23 1 0:21 / /proc rw - proc proc rw\n";
    EXPECT_TRUE(drive_select(drive_parse_mountinfo(text), [](const mount_entry&) { return false; }).empty());
    EXPECT_TRUE(drive_parse_mountinfo("").empty());
}

TEST(DriveListJson, IsAnArrayOfObjectsWithTheMembers) {
    strbuf out;
    drive_list_json(out);
    const std::string json(out.view());
    ASSERT_GE(json.size(), 2u);
    EXPECT_EQ(json.front(), '[');
    EXPECT_EQ(json.back(), ']');
    if (json != "[]") {
        EXPECT_NE(json.find("\"laufwerk\":"), std::string::npos);
        EXPECT_NE(json.find("\"erreichbar\":"), std::string::npos);
    }
}
