export default {
  title: "文件整理"
};
