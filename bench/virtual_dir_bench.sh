#!/usr/bin/env bash
# Virtual folders and the real-file commands beside the tools a user would compare them with:
# listing a folder linked to 10,000 files against find, the MD5 of a 2 GiB file against md5sum,
# and listing a 100,000-file tree against find | sort; driver bench/virtual_dir_bench.cpp.
source "$(dirname "$0")/lib/common.sh"

dir=$(bench_fixture)
linked=$(bench_pick 10000 100)
mib=$(bench_pick 2048 4)
files=$(bench_pick 100000 300)
# The driver keeps its fixtures in $KESTRAV_BENCH_FIXTURES and reuses them.
KESTRAV_BENCH_FIXTURES=$dir KESTRAV_BENCH_LINKED_FILES=$linked KESTRAV_BENCH_MD5_MIB=$mib KESTRAV_BENCH_TREE_FILES=$files \
  bench_gbench virtual_dir_bench \
  "vdir_list, $linked linked=BM_VdirListLinked_Ours,$(bench_peer_case find BM_VdirListLinked_Find)" \
  "md5 of a $mib MiB file=BM_Md5_Ours,$(bench_peer_case md5sum BM_Md5_Md5sum)" \
  "list_files_in_dir, $files=BM_ListFilesInDir_Ours,$(bench_peer_case find BM_ListFilesInDir_FindSort)"
