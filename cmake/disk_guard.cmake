# The duplicate scan hashes on every core through oneTBB's work-stealing pool.
find_package(TBB REQUIRED)
target_link_libraries(kestrav_core PUBLIC TBB::tbb)
