export default {
  title: "相似文件"
};
