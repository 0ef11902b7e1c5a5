export default {
  title: "虚拟目录"
};
