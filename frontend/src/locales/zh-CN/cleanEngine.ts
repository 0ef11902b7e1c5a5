export default {
  title: "文件清理",
  deleting: "正在删除..."
};
