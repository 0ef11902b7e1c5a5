export default {
  title: "快速启动"
};
