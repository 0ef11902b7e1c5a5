export default {
  title: "文件加密"
};
