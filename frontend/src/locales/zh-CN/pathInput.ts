export default {
  browse: "浏览",
  placeholder: "每行一个路径"
};
