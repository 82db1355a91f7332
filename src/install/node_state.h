// What this directory's state is, in the sysop's words, for the banner's notice row: whether
// the rotation is installed, and what is missing for it. Worked out with reads only.
#pragma once

// What the directory holds, as far as install and uninstall are concerned.
struct NodeFacts {
    bool unknown;        // START.BAT is there but could not be read: nothing can be said
    bool settings;       // QUR.CFG can be opened for reading
    bool start_is_ours;  // START.BAT holds exactly what install writes
    bool old_start;      // OLDSTART.BAT is there
    bool master_copy;    // QURPARTY.DAT is there
    bool module_list;    // 3RDPARTY.DAT is there
    bool companion;      // qurboot.exe is there
};

// The longest notice: it stands after two tabs and six spaces, and must not wrap on an
// 80-column screen.
constexpr unsigned kNoticeMax = 56;

// Looks at the directory without changing anything in it.
NodeFacts probe_node();

// The notice for those facts, at most kNoticeMax characters.
const char* node_notice(NodeFacts facts);
