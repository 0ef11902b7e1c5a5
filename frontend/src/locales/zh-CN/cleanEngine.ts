export default {
  title: "文件清理"
};
